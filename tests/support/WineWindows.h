/*
 * Starts a program under wine in the shared prefix and turns its standard output into window
 * handles and a list of lines. The constructor returns once the first handle has arrived, the
 * program has ended or the wait has run out, so a handle may still be 0. Output is taken in only
 * through read(); the handle getters don't call it and give what the last read found.
 */
#pragma once

#include "Wait.h"
#include "WinePrefix.h"

#include <QByteArray>
#include <QList>
#include <QProcess>

// Runs the stand-in Messenger client and Winamp player under wine and reads what reaches them.
class WineWindows
{
public:
    WineWindows()
    {
        m_process.setProcessEnvironment(WinePrefix::instance().environment());
        m_process.start(WinePrefix::instance().wine(), {QStringLiteral(QUORVEX_WINE_WINDOWS)});
        waitUntil(
            [this] {
                read();
                return m_main != 0 || m_process.state() == QProcess::NotRunning;
            },
            60000);
    }
    ~WineWindows()
    {
        // End of input makes the program post itself a quit message and leave its message loop; it
        // is killed only if it hasn't ended within five seconds.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    WineWindows(const WineWindows &) = delete;
    WineWindows &operator=(const WineWindows &) = delete;

    quint32 main() const { return m_main; }
    quint32 hidden() const { return m_hidden; }
    quint32 player() const { return m_player; }

    // A new Messenger main window in place of the old one; its handle.
    quint32 recreate()
    {
        // The program answers with a "main" line, so a handle that differs from this one shows
        // that the new window exists.
        const quint32 old = m_main;
        m_process.write("recreate\n");
        waitUntil([&] {
            read();
            return m_main != old;
        });
        return m_main;
    }
    // Every line but the first, as the program printed it.
    QList<QByteArray> lines()
    {
        read();
        return m_lines;
    }
    // The lines that begin with the given words.
    QList<QByteArray> linesStarting(const QByteArray &start)
    {
        QList<QByteArray> found;
        for (const QByteArray &line : lines()) {
            if (line.startsWith(start))
                found.append(line);
        }
        return found;
    }

private:
    void read()
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            // Trimming drops the carriage return that Windows text output puts before the newline.
            const QByteArray line = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            const QList<QByteArray> fields = line.split(' ');
            // "ready 10 20 30" sets the three handles to 10, 20 and 30; handle lines are not kept
            // in m_lines.
            if (fields[0] == "ready" && fields.size() == 4) {
                m_main = fields[1].toUInt();
                m_hidden = fields[2].toUInt();
                m_player = fields[3].toUInt();
            } else if (fields[0] == "main" && fields.size() == 2) {
                m_main = fields[1].toUInt();
            } else {
                m_lines.append(line);
            }
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    quint32 m_main = 0;
    quint32 m_hidden = 0;
    quint32 m_player = 0;
    QList<QByteArray> m_lines;
};
