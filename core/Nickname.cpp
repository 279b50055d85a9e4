#include "Nickname.h"

#include "Clock.h"
#include "Library.h"
#include "RelayElement.h"
#include "SharedState.h"
#include "mdlFunctions.h"

Nickname::Nickname(SharedState &shared, ElementAt elementAt, Library &library, const Clock &clock,
                   QObject *parent)
    : QObject(parent), m_shared(shared), m_elementAt(std::move(elementAt)), m_library(library),
      m_clock(clock)
{
    m_changeSong.setInterval(ChangeSongIntervalMs);
    connect(&m_changeSong, &QTimer::timeout, this, &Nickname::ChangeSong_Timer);
}

void Nickname::start()
{
    m_changeSong.start();
}

bool Nickname::SetNickname(QByteArray &name)
{
    // In this order, each on the result of the one before; a value is only worked out when its
    // constant is there.
    const auto expand = [&name](const char *constant, const auto &value) {
        if (name.contains(constant))
            name.replace(constant, value());
    };
    expand("<me>", [this] { return m_shared.email; });
    expand("<t>", [this] { return m_clock.timeText(); });
    expand("<d>", [this] { return m_clock.dateText(); });
    expand("<tr>", [this] { return m_library.GetTotalRam(); });
    expand("<ur>", [this] { return m_library.GetFreeRam(); });
    expand("<ru>", [this] { return m_library.GetRamUsage(); });
    expand("<ut>", [this] { return m_library.GetUptime(); });

    // A change to an empty name makes the server sign the user out: it is dropped, and the name
    // stays as it is.
    if (m_shared.serverID == 0 || name.isEmpty())
        return true;
    RelayElement *element = m_elementAt(m_shared.serverID);
    return element && element->ChangeNick(mdlFunctions::URLEncode(name));
}

void Nickname::ChangeSong_Timer()
{
    m_currentsong = m_library.GetWinampSong();
    if (m_currentsong == m_lastsong)
        return;
    m_lastsong = m_library.GetWinampSong();
    if (!m_shared.winampOn)
        return;
    QByteArray name = m_shared.winampPrefix;
    name += m_currentsong.isEmpty() ? QByteArray(" Nothing.") : ' ' + m_currentsong;
    // A failed send drops this one change; the next change of song tries again.
    SetNickname(name);
}
