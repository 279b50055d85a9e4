#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Keeps every log line ("category: message") written while the object lives, instead of
// printing it. One at a time.
class LogCapture
{
public:
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::keep)) { lines().clear(); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    static QStringList &lines()
    {
        static QStringList kept;
        return kept;
    }
    // The lines of one category, without its name.
    static QStringList of(const char *category)
    {
        QStringList found;
        const QString prefix = QLatin1String(category) + QStringLiteral(": ");
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                found << line.sliced(prefix.size());
        }
        return found;
    }
    // The lines, of any category, that hold the text.
    static QStringList containing(const QString &text)
    {
        QStringList found;
        for (const QString &line : lines()) {
            if (line.contains(text))
                found << line;
        }
        return found;
    }

private:
    static void keep(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        lines() << QLatin1String(context.category ? context.category : "default") +
                       QStringLiteral(": ") + message;
    }

    QtMessageHandler m_previous;
};
