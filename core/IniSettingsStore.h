#pragma once

#include "Logging.h"
#include "SettingsStore.h"

#include <QSettings>
#include <memory>

// The settings store as an INI file in the user's configuration folder, written through to disk
// at every write.
class IniSettingsStore : public SettingsStore
{
public:
    // The user's own store: ProjectQuovrex.ini under XDG_CONFIG_HOME (or ~/.config).
    IniSettingsStore();
    // A store in a file of the caller's choosing (tests).
    explicit IniSettingsStore(const QString &filePath);

    QByteArray ReadSetting(const QByteArray &section, const QByteArray &key) const override;
    bool WriteSetting(const QByteArray &section, const QByteArray &key,
                      const QByteArray &value) override;

    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
    RepeatCounter m_failures;
};
