#pragma once

#include <QByteArray>

// What the relay asks of the windows: the sign-in progress display, the notes its commands
// reach, and the tray's unloading when "!forceexit" ends the program. Popups and log lines go
// out as the element's events instead.
class RelayWindows
{
public:
    virtual ~RelayWindows() = default;

    virtual void changetraycaption(const QByteArray &newcaption) = 0;

    virtual void showNotes() = 0;
    virtual void appendNote(const QByteArray &note) = 0;
    [[nodiscard]] virtual bool savenotes() = 0;

    virtual void unloadTray() = 0;
    // Ends the program as soon as control returns to the event loop (or before it starts).
    virtual void endProgram() = 0;
};
