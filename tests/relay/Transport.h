#pragma once

// One script of sends, half-closes, resets, stalls and slow readers, played on a direct loopback
// connection and on one through the relay (the real element, event set and listener), so that
// what each end received, and how its stream ended, can be compared.

#include "Clock.h"
#include "FakeWindows.h"
#include "FixedClock.h"
#include "LoopbackAddress.h"
#include "MSNProxy.h"
#include "MemorySettingsStore.h"
#include "ProtocolWatch.h"
#include "RelayContext.h"
#include "StreamEnd.h"
#include "frmMain.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <cerrno>
#include <linux/sockios.h>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace Transport {

using End = StreamEnd;

struct Step
{
    enum Kind
    {
        // size bytes, handed over in pieces of piece bytes, the loop running between them.
        Send,
        Shut,
        // Once this end has read what the other has sent and its own bytes have left it: the
        // last step of a script.
        Reset,
        // This end reads nothing for size ms.
        Stall
    };
    Kind kind;
    bool client;
    qsizetype size = 0;
    qsizetype piece = 0;
};

struct Script
{
    std::vector<Step> steps;
    // Bytes per second each end reads at; 0 for as fast as it can.
    qint64 clientRate = 0;
    qint64 serverRate = 0;
};

struct Stream
{
    QByteArray bytes;
    End end = End::Open;
    bool operator==(const Stream &) const = default;
};

struct Outcome
{
    // False when an end still waited at the deadline.
    bool finished = false;
    Stream toClient;
    Stream toServer;
    bool operator==(const Outcome &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Stream &stream)
{
    return out << stream.bytes.size() << " bytes, " << endName(stream.end);
}

inline std::ostream &operator<<(std::ostream &out, const Outcome &outcome)
{
    return out << (outcome.finished ? "" : "(unfinished) ") << "to the client " << outcome.toClient
               << "; to the server " << outcome.toServer;
}

// The byte at offset i of the stream from one end, so that a lost, doubled or moved piece shows.
inline char patternByte(bool fromClient, qint64 i)
{
    return char((i * 131 + (i >> 9) * 7 + (fromClient ? 0x5a : 0xa5)) & 0xff);
}

inline QByteArray pattern(bool fromClient, qint64 from, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = patternByte(fromClient, from + i);
    return bytes;
}

// The relay on a port of the system's choosing, passing everything through.
class RelayHost
{
public:
    RelayHost()
        : form(
              settings, clock, forms,
              [this]() -> std::unique_ptr<RelayElement> {
                  return std::make_unique<MSNProxy>(*context);
              },
              0)
    {
        context = std::make_unique<RelayContext>(RelayContext{form.shared, forms, watch});
        settings.setOption("useristyping", "True");
        form.Form_Load();
    }

    MemorySettingsStore settings;
    FixedClock clock{QDateTime(QDate(2026, 12, 19), QTime(10, 0, 0))};
    FakeWindows forms;
    PassThroughWatch watch;
    // Before the form: its elements use the context to their end.
    std::unique_ptr<RelayContext> context;
    frmMain form;
};

class Player
{
public:
    // Through the relay when host is given, otherwise direct.
    explicit Player(RelayHost *host, int deadlineMs = 60000) : m_host(host), m_deadline(deadlineMs)
    {
    }

    Outcome play(const Script &script)
    {
        Outcome outcome;
        m_client.rate = script.clientRate;
        m_server.rate = script.serverRate;
        if (!open())
            return outcome;
        for (const Step &step : script.steps) {
            Peer &self = step.client ? m_client : m_server;
            Peer &other = step.client ? m_server : m_client;
            if (!run(step, self, other))
                break;
            if (step.kind == Step::Reset)
                break;
        }
        outcome.finished =
            pumpUntil([&] { return m_client.end != End::Open && m_server.end != End::Open; });
        outcome.toClient = {m_client.got, m_client.end};
        outcome.toServer = {m_server.got, m_server.end};
        return outcome;
    }

    // What each end sent, for the checks of the direct reference itself.
    qint64 sentBy(bool client) const { return (client ? m_client : m_server).sent; }

    // Runs the event loop until the condition holds or the deadline passes.
    template <typename Condition> bool pumpUntil(Condition condition)
    {
        while (!condition()) {
            if (m_deadline.hasExpired())
                return false;
            pump();
        }
        return true;
    }

private:
    struct Peer
    {
        int fd = -1;
        bool fromClient = false;
        // Reading begins once the connection stands (the relay's reply is no part of it).
        bool reading = false;
        QByteArray got;
        End end = End::Open;
        qint64 sent = 0;
        bool sendEnded = false;
        qint64 rate = 0;
        QDeadlineTimer stalled{0};
        QElapsedTimer since;
        qint64 readAtRate = 0;

        ~Peer()
        {
            if (fd >= 0)
                ::close(fd);
        }

        void take()
        {
            if (!reading || end != End::Open || !stalled.hasExpired())
                return;
            char buffer[65536];
            qint64 most = sizeof buffer;
            if (rate > 0) {
                if (!since.isValid())
                    since.start();
                // A bucket of 16 KiB at most: a slow reader never catches up in one gulp.
                const qint64 due = since.nsecsElapsed() * rate / 1000000000;
                readAtRate = qMax(readAtRate, due - 16 * 1024);
                most = qMin(most, due - readAtRate);
                if (most <= 0)
                    return;
            }
            const ssize_t n = ::recv(fd, buffer, size_t(most), 0);
            if (n > 0) {
                got.append(buffer, n);
                readAtRate += n;
            } else if (n == 0) {
                end = End::Eof;
            } else if (errno != EAGAIN && errno != EINTR) {
                end = End::Reset;
            }
        }

        // Hands up to size bytes to the kernel; failed tells a connection that failed.
        void give(qsizetype size, bool &failed)
        {
            const QByteArray bytes = pattern(fromClient, sent, qMin<qsizetype>(size, 65536));
            const ssize_t n = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            failed = n < 0 && errno != EAGAIN && errno != EINTR;
            if (failed && end == End::Open)
                end = End::Reset;
        }

        int unacknowledged() const
        {
            int queued = 0;
            return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
        }
    };

    void pump()
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const qsizetype before = m_client.got.size() + m_server.got.size();
        m_client.take();
        m_server.take();
        if (m_client.got.size() + m_server.got.size() == before)
            QThread::usleep(100);
    }

    bool open()
    {
        m_client.fromClient = true;
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopbackAddress(0);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ::close(listener);
            return false;
        }
        const quint16 port = ntohs(address.sin_port);
        m_client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_in target = loopbackAddress(m_host ? m_host->form.listenPort() : port);
        ::connect(m_client.fd, reinterpret_cast<const sockaddr *>(&target), sizeof target);
        bool ok = true;
        if (m_host) {
            const QByteArray request = socks4Request(port, "transport");
            ok = pumpUntil([&] {
                return ::send(m_client.fd, request.constData(), size_t(request.size()),
                              MSG_NOSIGNAL) == request.size() ||
                       (errno != EAGAIN && errno != EINPROGRESS && errno != ENOTCONN);
            });
        }
        ok = ok && pumpUntil([&] {
                 m_server.fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                 return m_server.fd >= 0;
             });
        ::close(listener);
        if (ok && m_host) {
            QByteArray reply;
            ok = pumpUntil([&] {
                char buffer[8];
                const ssize_t n = ::recv(m_client.fd, buffer, size_t(8 - reply.size()), 0);
                if (n > 0)
                    reply.append(buffer, n);
                return reply.size() == 8 || n == 0;
            });
            ok = ok && reply.size() == 8 && reply[1] == char(90);
        }
        m_client.reading = m_server.reading = ok;
        return ok;
    }

    bool run(const Step &step, Peer &self, Peer &other)
    {
        switch (step.kind) {
        case Step::Send: {
            if (self.sendEnded)
                return true;
            const qint64 target = self.sent + step.size;
            const qsizetype piece = qMax<qsizetype>(1, step.piece);
            bool failed = false;
            return pumpUntil([&] {
                       if (self.sent < target && !failed)
                           self.give(qMin<qint64>(piece, target - self.sent), failed);
                       return self.sent == target || failed;
                   }) &&
                   !failed;
        }
        case Step::Shut:
            if (!self.sendEnded)
                ::shutdown(self.fd, SHUT_WR);
            self.sendEnded = true;
            return true;
        case Step::Stall:
            self.stalled.setRemainingTime(step.size);
            return true;
        case Step::Reset: {
            // Whatever was sent to this end has come, its end too, and all it sent has left
            // it: what the reset throws away is then the same on either road.
            self.stalled.setRemainingTime(0);
            const bool settled = pumpUntil([&] {
                const bool allCame =
                    other.sendEnded ? self.end != End::Open : self.got.size() == other.sent;
                return (allCame || self.end != End::Open) && self.unacknowledged() == 0;
            });
            const linger abort{1, 0};
            ::setsockopt(self.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(self.fd);
            self.fd = -1;
            if (self.end == End::Open)
                self.end = End::Own;
            self.sendEnded = true;
            return settled;
        }
        }
        return false;
    }

    RelayHost *m_host;
    QDeadlineTimer m_deadline;
    Peer m_client;
    Peer m_server;
};

// Every end of a script ends: what was left open is half-closed after the last step, unless a
// reset ended the script.
inline Script closed(Script script)
{
    bool reset = false;
    bool shut[2] = {false, false};
    std::vector<Step> steps;
    for (const Step &step : script.steps) {
        steps.push_back(step);
        if (step.kind == Step::Shut)
            shut[step.client] = true;
        if (step.kind == Step::Reset) {
            reset = true;
            break;
        }
    }
    if (!reset) {
        for (const bool client : {true, false}) {
            if (!shut[client])
                steps.push_back({Step::Shut, client});
        }
    }
    script.steps = std::move(steps);
    return script;
}

} // namespace Transport
