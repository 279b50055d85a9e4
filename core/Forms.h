#pragma once

#include <QByteArray>
#include <QString>

// The windows as the start-up form reaches them. The application object provides them; a window
// that has not been built yet answers with nothing.
class Forms
{
public:
    virtual ~Forms() = default;

    // Tray form and the sign-in progress display.
    virtual void showTray() = 0;
    virtual void unloadTray() = 0;
    virtual void changetraycaption(const QByteArray &newcaption) = 0;

    // Notes.
    virtual void loadNotes() = 0;
    virtual void showNotes() = 0;

    // Messenger window renamer.
    virtual void loadTitle() = 0;
    virtual void hideTitle() = 0;
    // Text1 while Check1 is ticked, otherwise "MSN Messenger".
    virtual QByteArray renameCaption() = 0;
    virtual void setwindowcaption(const QByteArray &newcaption) = 0;

    // Notifications.
    virtual void popup(const QByteArray &message) = 0;
    virtual void appendLog(const QString &line) = 0;
    virtual void showLog() = 0;

    // Options, help and about.
    virtual void setRestartMessenger(bool on) = 0;
    virtual void showOptions() = 0;
    virtual void showHelp() = 0;
    virtual void showAbout() = 0;

    // An untitled critical message box; returns once the user has closed it.
    virtual void critical(const QString &text) = 0;
    // Ends the program as soon as control returns to the event loop (or before it starts).
    virtual void endProgram() = 0;
};
