/*
 * Turns readings from the system, the music player, the registry and the settings into the texts
 * and actions its callers ask for. The figures and the song title pass through the formatters in
 * mdlFunctions, while the four look-ups differ only in settings key, default host and query path
 * and share openLookup. The class keeps only references, so the five objects passed in must
 * outlive it.
 */
#include "Library.h"

#include "Launcher.h"
#include "MediaPlayer.h"
#include "Registry.h"
#include "SettingsStore.h"
#include "SystemInfo.h"
#include "mdlFunctions.h"

Library::Library(const SettingsStore &settings, const SystemInfo &system, MediaPlayer &player,
                 const Registry &registry, Launcher &launcher)
    : m_settings(settings), m_system(system), m_player(player), m_registry(registry),
      m_launcher(launcher)
{
}

QByteArray Library::GetFreeRam() const
{
    return mdlFunctions::MegabyteFigure(m_system.availablePhysicalBytes());
}

QByteArray Library::GetTotalRam() const
{
    return mdlFunctions::MegabyteFigure(m_system.totalPhysicalBytes());
}

QByteArray Library::GetRamUsage() const
{
    return mdlFunctions::RamUsageFigure(m_system.totalPhysicalBytes(),
                                        m_system.availablePhysicalBytes());
}

QByteArray Library::GetUptime() const
{
    return mdlFunctions::UptimeText(m_system.uptimeMilliseconds());
}

quint32 Library::GetWinampWindow()
{
    return m_player.playerWindow();
}

QByteArray Library::GetWindowCaption(quint32 window)
{
    // Handle 0 stops here, so GetWinampSong can chain its calls without checking that a player
    // runs.
    if (window == 0)
        return {};
    return m_player.caption(window);
}

QByteArray Library::GetWinampSong()
{
    return mdlFunctions::SongFromCaption(GetWindowCaption(GetWinampWindow()));
}

void Library::WinampCommand(quint32 window, int id)
{
    if (window != 0)
        m_player.command(window, id);
}

bool Library::OpenDictionary(QByteArray &term)
{
    return openLookup("dictionary", DefaultDictionaryHost, "/search?q=", term);
}

bool Library::OpenWebSearch(QByteArray &term)
{
    return openLookup("websearch", DefaultWebSearchHost, "/search?q=", term);
}

bool Library::OpenThesaurus(QByteArray &term)
{
    return openLookup("thesaurus", DefaultThesaurusHost, "/search?q=", term);
}

bool Library::OpenAcronymSearch(QByteArray &term)
{
    return openLookup("acronym", DefaultAcronymHost, "/af-query.asp?String=exact&Acronym=", term);
}

bool Library::IsOtherAddOnInstalled() const
{
    return m_registry.currentUserKeyExists(QString::fromLatin1(OtherAddOnKey));
}

bool Library::openLookup(const char *key, const char *defaultHost, const char *pathAndQuery,
                         QByteArray &term)
{
    // Must precede the loop below, which lets '%' through, so this "%20" does not become "%2520"
    // in the address.
    term.replace(' ', "%20");
    QByteArray host = m_settings.ReadSetting(Settings::Endpoints, key);
    if (host.isEmpty())
        host = defaultHost;
    // The browser gets the term's bytes as they are: escaped, they pass every step that would
    // read them as UTF-8 text, and the query carries exactly the bytes typed.
    QByteArray address = "http://" + host + pathAndQuery;
    // Codes 0x21 to 0x7e pass unchanged; others become two upper-case hex digits, padded so that a
    // tab gives "%09". The UTF-8 term "a é" ends as "a%20%C3%A9".
    for (const char c : std::as_const(term)) {
        const auto code = static_cast<unsigned char>(c);
        if (code > 0x20 && code < 0x7f)
            address += c;
        else
            address += '%' + QByteArray::number(code, 16).rightJustified(2, '0').toUpper();
    }
    return m_launcher.openUrl(address);
}
