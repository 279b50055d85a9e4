#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

class Clock;
class Library;
class RelayElement;
struct SharedState;

// The friendly name set from inside the program: by "!nick", by "!winamp" and by the song-title
// poll, which keeps the name equal to a prefix and the song the player plays.
class Nickname : public QObject
{
    Q_OBJECT

public:
    static constexpr int ChangeSongIntervalMs = 1000;

    // The element of an index, or null when it is gone.
    using ElementAt = std::function<RelayElement *(int index)>;

    Nickname(SharedState &shared, ElementAt elementAt, Library &library, const Clock &clock,
             QObject *parent = nullptr);

    // Expands the name's constants in place and, while signed in, sends it through the element
    // that carries the sign-in; an empty name is never sent. False when that send failed.
    bool SetNickname(QByteArray &name);

    // The song-title poll; the ChangeSong timer runs it every second once started.
    void ChangeSong_Timer();
    void start();
    bool running() const { return m_changeSong.isActive(); }

private:
    SharedState &m_shared;
    ElementAt m_elementAt;
    Library &m_library;
    const Clock &m_clock;
    QTimer m_changeSong;
    QByteArray m_currentsong;
    QByteArray m_lastsong;
};
