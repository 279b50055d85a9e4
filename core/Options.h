#pragma once

#include <QByteArray>

class SettingsStore;

// Every option of the section "Options": its key, how readers turn the stored text into
// behaviour, and the texts a writer stores. Options are read and written only through here, so
// each rule is written once.
class Options
{
public:
    enum Key
    {
        InitialStatus,
        UserIsTyping,
        AlertOffline,
        AlertOpenWindow,
        AlertCloseWindow,
        AlertJoinWindow,
        Constants,
        Timestamp,
        CallBy,
        PreventTypo,
        Progress,
        MessengerWindow,
        TrayIcon,
        LastThing,
        TsPrefix,
        TsPostfix,
        TsColor,
        WindowRenameCaption,
        WindowRename,
    };

    static QByteArray name(Key key);

    // The stored text as its readers use it: the whole text, or only its first character.
    // A missing value is the empty text.
    static QByteArray text(const SettingsStore &store, Key key);

    // Whether a switch is on by its readers' rule.
    static bool isOn(const SettingsStore &store, Key key);
    // Whether the stored text is exactly the switch's "on" text; the options window shows a
    // switch as set only then, even where the readers count a missing value as on.
    static bool holdsOn(const SettingsStore &store, Key key);

    // False when the store refused the value; the writer decides what follows.
    [[nodiscard]] static bool setText(SettingsStore &store, Key key, const QByteArray &text);
    // Stores the switch's "on" or "off" text.
    [[nodiscard]] static bool setOn(SettingsStore &store, Key key, bool on);
};
