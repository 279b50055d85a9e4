#pragma once

#include "Decorations.h"
#include "Forms.h"
#include "Library.h"
#include "MessengerWatch.h"
#include "Nickname.h"
#include "Platform.h"
#include "RelayWindows.h"
#include "frmMain.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class Clock;
class frmabout;
class frmhelp;
class frmoptions;
class Launcher;
class SettingsStore;
class WindowSystem;
class clspopups;
class frmTitle;
class frmTray;
class frmlog;
class frmnotes;
struct RelayContext;
class TerminationSignals;

// Owns every form of the run and lets them reach each other; the start-up form and the relay
// each see only their own part of it.
class Application : public QObject, public Forms, public RelayWindows
{
    Q_OBJECT

public:
    // programFolder is where the notes file and the artwork (under media/) lie.
    Application(SettingsStore &settings, const Clock &clock, Platform platform,
                QString programFolder, quint16 port = frmMain::ListenPort,
                QObject *parent = nullptr);
    ~Application() override;

    // Runs the start-up; false when the program is to end at once.
    bool start();
    bool ended() const { return m_ended; }

    frmMain &main() { return *m_main; }
    Nickname &nickname() { return *m_nickname; }

    // The windows, each made on first use. The options window edits the renamer's controls.
    frmTitle &titleForm();
    frmnotes &notesForm();
    frmlog &logForm();
    clspopups &popups();
    // Null while the tray form is not loaded.
    frmTray *trayForm() const { return m_tray.get(); }

    // Where the windows find their movies and pictures: media/ beside the program.
    // The open help window and about box, or null while closed.
    frmhelp *help() const;
    frmabout *about() const;
    // The open options window, or null while closed.
    frmoptions *options() const;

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
    QString mediaFolder() const;

    SettingsStore &m_settings;
    const Clock &m_clock;
    WindowSystem &m_windows;
    Launcher &m_launcher;
    QString m_programFolder;
    Library m_library;
    // What the relay elements use outlives the start-up form that owns them, so that an element
    // ending with the program (its connections reset) finds all of it.
    std::unique_ptr<Decorations> m_decorations;
    std::unique_ptr<Nickname> m_nickname;
    std::unique_ptr<MessengerWatch> m_watch;
    std::unique_ptr<RelayContext> m_relay;
    // SIGTERM, SIGINT and SIGHUP end the program as "!forceexit" does; their handlers stay
    // until every connection has been reset.
    std::unique_ptr<TerminationSignals> m_signals;
    std::unique_ptr<frmMain> m_main;
    // After the start-up form: the tray's menu calls into it.
    std::unique_ptr<frmTitle> m_title;
    std::unique_ptr<frmnotes> m_notes;
    std::unique_ptr<frmlog> m_log;
    std::unique_ptr<clspopups> m_popups;
    std::unique_ptr<frmTray> m_tray;
    bool m_ended = false;
    // Each closes itself and is destroyed on closing.
    QPointer<frmhelp> m_help;
    QPointer<frmabout> m_about;
    QPointer<frmoptions> m_options;
    // The options window's first-run flag: it outlasts each opening of that window.
    bool m_restartMessenger = false;
};
