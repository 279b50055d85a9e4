#pragma once

#include "WindowSystem.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>

class QProcess;

// The windows of Windows programs running under wine, reached through a helper program that
// runs in the same prefix: Wine's X windows carry no Win32 class and Win32 messages never
// travel as X events. The helper is one long-lived child, started at the first use, restarted
// after it dies, and never waited on for long: every answer comes from what was last heard,
// while a fresh question goes out. Only a question never asked before waits, briefly, for its
// first answer. A helper that stops answering is ended and, until a new one answers, no window
// is found.
class WineWindowSystem : public QObject, public WindowSystem
{
    Q_OBJECT

public:
    static constexpr int FirstAnswerWaitMs = 100;
    static constexpr int StartingBoundMs = 30000;
    static constexpr int AnswerBoundMs = 2000;
    static constexpr int RestartAfterMs = 1000;

    struct Setup
    {
        QString wine;
        QString helper;
        QString prefix;
    };
    // wine from the PATH, the prefix named by WINEPREFIX or else ~/.wine, the helper in folder.
    static Setup userSetup(const QString &helperFolder);
    static constexpr const char *HelperName = "quorvex-wine-helper.exe";

    explicit WineWindowSystem(Setup setup, QObject *parent = nullptr);
    ~WineWindowSystem() override;

    // Wine, the helper and the prefix are all there.
    bool available() const;
    // The helper has started and announced itself.
    bool ready() const { return m_ready; }
    // The running helper's process id, 0 when none runs.
    qint64 helperProcessId() const;

    Handle findWindow(const QByteArray &className) override;
    void setWindowText(Handle window, const QByteArray &caption) override;
    QByteArray windowText(Handle window) override;
    Handle foregroundWindow() override;
    void setForegroundWindow(Handle window) override;
    void postMessage(Handle window, const QByteArray &message, qint64 wParam,
                     qint64 lParam) override;
    void sendMessage(Handle window, const QByteArray &message, qint64 wParam,
                     qint64 lParam) override;

private:
    enum class Kind
    {
        Find,
        Text,
        Foreground,
        Done
    };
    struct Question
    {
        Kind kind;
        QByteArray className;
        Handle window;
    };

    bool running();
    void start();
    void ask(const QByteArray &line, Question question);
    void readAnswers();
    void answer(const Question &question, const QByteArray &value);
    template <typename Known> void awaitFirst(Known known);
    void checkAnswering();
    void forget();
    void deliver(const char *verb, Handle window, const QByteArray &message, qint64 wParam,
                 qint64 lParam);

    Setup m_setup;
    QProcess *m_process = nullptr;
    QByteArray m_input;
    bool m_ready = false;
    QQueue<Question> m_questions;
    // When the oldest question went out (or the helper started, before it was ready).
    QDeadlineTimer m_due;
    QElapsedTimer m_lastStart;

    QHash<QByteArray, Handle> m_found;
    QSet<QByteArray> m_finding;
    QHash<Handle, QByteArray> m_texts;
    QSet<Handle> m_reading;
    Handle m_foreground = 0;
    bool m_foregroundKnown = false;
    bool m_askingForeground = false;
};
