#pragma once

#include "Forms.h"
#include "ProtocolWatch.h"
#include "frmMain.h"

#include <QObject>
#include <QPointer>
#include <memory>

class Clock;
class frmabout;
class frmhelp;
class SettingsStore;
struct RelayContext;

// Owns every form of the run and lets them reach each other.
class Application : public QObject, public Forms
{
    Q_OBJECT

public:
    Application(SettingsStore &settings, const Clock &clock,
                quint16 port = frmMain::ListenPort, QObject *parent = nullptr);
    ~Application() override;

    // Runs the start-up; false when the program is to end at once.
    bool start();
    bool ended() const { return m_ended; }

    frmMain &main() { return *m_main; }

    // Where the windows find their movies and pictures: media/ beside the program.
    void setMediaFolder(const QString &folder) { m_mediaFolder = folder; }
    // The open help window and about box, or null while closed.
    frmhelp *help() const;
    frmabout *about() const;

    void showTray() override;
    void unloadTray() override;
    void changetraycaption(const QByteArray &newcaption) override;
    void loadNotes() override;
    void showNotes() override;
    void appendNote(const QByteArray &note) override;
    bool savenotes() override;
    void loadTitle() override;
    void hideTitle() override;
    QByteArray renameCaption() override;
    void setwindowcaption(const QByteArray &newcaption) override;
    void popup(const QByteArray &message) override;
    void appendLog(const QString &line) override;
    void showLog() override;
    void setRestartMessenger(bool on) override;
    void showOptions() override;
    void showHelp() override;
    void showAbout() override;
    void critical(const QString &text) override;
    void endProgram() override;

private:
    SettingsStore &m_settings;
    const Clock &m_clock;
    PassThroughWatch m_watch;
    std::unique_ptr<frmMain> m_main;
    std::unique_ptr<RelayContext> m_relay;
    bool m_ended = false;
    QString m_mediaFolder;
    // Each closes itself and is destroyed on closing.
    QPointer<frmhelp> m_help;
    QPointer<frmabout> m_about;
};
