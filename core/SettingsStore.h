#pragma once

#include <QByteArray>

// The per-user store of options and last-said texts. Every value is filed under the one
// application name, a section and a key; a value never written reads as the empty text.
class SettingsStore
{
public:
    virtual ~SettingsStore() = default;

    virtual QByteArray ReadSetting(const QByteArray &section, const QByteArray &key) const = 0;

    // False when the value could not be stored; the writer decides what follows.
    [[nodiscard]] virtual bool WriteSetting(const QByteArray &section, const QByteArray &key,
                                            const QByteArray &value) = 0;
};

namespace Settings {
inline constexpr const char *Options = "Options";
inline constexpr const char *LastThingUsersSaid = "lastthingusersaid";
inline constexpr const char *Endpoints = "Endpoints";
} // namespace Settings
