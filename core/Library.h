#pragma once

#include <QByteArray>
#include <QtGlobal>

class Launcher;
class MediaPlayer;
class Registry;
class SettingsStore;
class SystemInfo;

// The shared functions that reach the machine: the system figures, the music player, the web
// look-ups and the probe for the other messenger add-on. The figures are read afresh at every
// call; the player and the probe answer at once from what their layers hold, which follow every
// change of the player and of the registry file.
class Library
{
public:
    // The key whose presence under the current user tells that the other add-on is installed.
    static constexpr const char *OtherAddOnKey = "Software\\Dervano\\MsgPlus2";

    // Host names used when the section Endpoints holds none for the look-up.
    static constexpr const char *DefaultDictionaryHost = "www.dictionary.com";
    static constexpr const char *DefaultWebSearchHost = "www.google.com";
    static constexpr const char *DefaultThesaurusHost = "www.thesaurus.com";
    static constexpr const char *DefaultAcronymHost = "www.acronymfinder.com";

    Library(const SettingsStore &settings, const SystemInfo &system, MediaPlayer &player,
            const Registry &registry, Launcher &launcher);

    // "<ur>", "<tr>", "<ru>" and "<ut>".
    QByteArray GetFreeRam() const;
    QByteArray GetTotalRam() const;
    QByteArray GetRamUsage() const;
    QByteArray GetUptime() const;

    // The player's handle, 0 when none runs.
    quint32 GetWinampWindow();
    // Empty for the handle 0 or a player that has gone.
    QByteArray GetWindowCaption(quint32 window);
    // The current song from the player's caption; empty without a player.
    QByteArray GetWinampSong();
    // A player command by its identifier (40044 previous ... 40048 next).
    void WinampCommand(quint32 window, int id);

    // Each blank of the term becomes "%20" in place, nothing else changes; then the look-up's
    // address, with the term's other bytes outside printable ASCII percent-encoded as they are,
    // goes to the default browser without waiting. False when no browser could be
    // started (the term is changed all the same).
    bool OpenDictionary(QByteArray &term);
    bool OpenWebSearch(QByteArray &term);
    bool OpenThesaurus(QByteArray &term);
    bool OpenAcronymSearch(QByteArray &term);

    bool IsOtherAddOnInstalled() const;

private:
    bool openLookup(const char *key, const char *defaultHost, const char *pathAndQuery,
                    QByteArray &term);

    const SettingsStore &m_settings;
    const SystemInfo &m_system;
    MediaPlayer &m_player;
    const Registry &m_registry;
    Launcher &m_launcher;
};
