/*
 * Installs a Qt message handler for as long as the object lives, stores the text of what arrives
 * and passes it on to the handler that was there before. Qt calls a plain function, which finds
 * the object through one static pointer, so keep only one instance alive at a time.
 */
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Keeps every Qt message, logging categories and Qt's own warnings alike, while it lives; they
// are still printed.
class CapturedMessages
{
public:
    CapturedMessages() : m_previous(qInstallMessageHandler(&CapturedMessages::keep))
    {
        current() = this;
    }
    // The pointer is cleared first, so a message that arrives during the switch cannot reach a
    // dying object.
    ~CapturedMessages()
    {
        current() = nullptr;
        qInstallMessageHandler(m_previous);
    }
    CapturedMessages(const CapturedMessages &) = delete;
    CapturedMessages &operator=(const CapturedMessages &) = delete;

    // The messages that hold the text.
    QList<QString> containing(const QString &text) const
    {
        QList<QString> found;
        for (const QString &message : m_messages) {
            if (message.contains(text))
                found.append(message);
        }
        return found;
    }

private:
    static CapturedMessages *&current()
    {
        static CapturedMessages *captured = nullptr;
        return captured;
    }
    static void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (CapturedMessages *captured = current()) {
            captured->m_messages.append(message);
            if (captured->m_previous)
                captured->m_previous(type, context, message);
        }
    }

    QtMessageHandler m_previous;
    QList<QString> m_messages;
};
