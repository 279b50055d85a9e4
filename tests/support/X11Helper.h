/*
 * Runs a helper program and sorts its output into one window id and a list of messages. The
 * constructor waits for the id or the program's end, so window() is 0 if none came. Later output
 * is picked up when messages() is called, which reads before it answers.
 */
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include "Wait.h"

// Runs the stand-in window program and reads what it reports.
class X11Helper
{
public:
    explicit X11Helper(const QStringList &arguments = {})
    {
        m_process.start(QStringLiteral(QUORVEX_X11_HELPER), arguments);
        m_process.waitForStarted();
        waitUntil([this] {
            read();
            return m_window != 0 || m_process.state() == QProcess::NotRunning;
        });
    }
    ~X11Helper()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    X11Helper(const X11Helper &) = delete;
    X11Helper &operator=(const X11Helper &) = delete;

    quint32 window() const { return m_window; }
    // Every "message ..." line so far, without the word "message".
    QList<QByteArray> messages()
    {
        read();
        return m_messages;
    }
    void stop()
    {
        // The program leaves its loop when its input ends; messages read before that stay in the
        // list.
        m_process.closeWriteChannel();
        m_process.waitForFinished(2000);
    }

private:
    void read()
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype end;
        // Only whole lines are taken: a tail such as "mess" waits in m_pending until the rest
        // arrives.
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (line.startsWith("window "))
                m_window = line.mid(7).toUInt();
            else if (line.startsWith("message "))
                m_messages.append(line.mid(8));
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    quint32 m_window = 0;
    QList<QByteArray> m_messages;
};
