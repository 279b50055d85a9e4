#pragma once

#include "Logging.h"
#include "WindowSystem.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <map>

class QProcess;

// The windows of Windows programs running under wine, reached through a helper program that
// runs in the same prefix: Wine's X windows carry no Win32 class and Win32 messages never
// travel as X events. The helper runs only while Wine does: it is started once the prefix's
// wineserver is up, and, as one of Wine's services, ends itself when only those are left, so
// Wine ends as it would without the program. No call waits for it: a question is answered from
// what the helper said last (no window, an empty caption before it has said anything), and the
// question goes out again for the next call. A helper that stops answering is ended; one that
// keeps ending is started again less and less often.
class WineWindowSystem : public QObject, public WindowSystem
{
    Q_OBJECT

public:
    // Until the helper announces itself, and then for the oldest question.
    static constexpr int StartingBoundMs = 30000;
    static constexpr int AnswerBoundMs = 2000;
    // How often a wineserver is looked for while no helper runs.
    static constexpr int ProbeMs = 500;
    // A window class or the foreground, once asked for, is asked again at least this often.
    static constexpr int RefreshMs = 2000;
    // After a helper that failed, doubling up to the last.
    static constexpr int FirstRestartMs = 1000;
    static constexpr int LastRestartMs = 60000;
    // After the helper left a Wine that was ending, before it is started again in that same one.
    static constexpr int IdleRetryMs = 10000;
    // No line either way is longer, the newline aside; the helper keeps the same limit.
    static constexpr qsizetype LineLimit = 1 << 20;
    // How long the destructor waits for helpers it has killed.
    static constexpr int EndWaitMs = 100;

    struct Setup
    {
        QString wine;
        QString helper;
        QString prefix;
        // A number for the prefix's running wineserver, 0 while none runs; when empty, the one
        // WinePaths finds.
        std::function<quint64()> server = {};
    };
    // wine from the PATH, the prefix wine uses, the helper in folder.
    static Setup userSetup(const QString &helperFolder);
    static constexpr const char *HelperName = "quorvex-wine-helper.exe";

    explicit WineWindowSystem(Setup setup, QObject *parent = nullptr);
    ~WineWindowSystem() override;

    // Wine, the helper and the prefix are all there.
    bool available() const;
    // The helper has started and announced itself.
    bool ready() const { return m_process && m_ready; }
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
        QElapsedTimer asked;
    };
    enum class End
    {
        // Wine is ending: only its services were left.
        Idle,
        Failed
    };

    bool running();
    void startWhenWineRuns();
    void start(quint64 server);
    void checkAnswering();
    void refresh();
    void ask(const QByteArray &request, Kind kind, const QByteArray &className = {},
             Handle window = 0);
    void askFind(const QByteArray &className);
    void askForeground();
    void readAnswers();
    bool take(const QByteArray &line);
    void answer(const Question &question, const QByteArray &value);
    void finished(QProcess *process);
    void end(End how, const QString &why);
    void reap(QProcess *process);
    void forget();
    void deliver(const char *verb, Handle window, const QByteArray &message, qint64 wParam,
                 qint64 lParam);

    Setup m_setup;

    QProcess *m_process = nullptr;
    QByteArray m_input;
    bool m_ready = false;
    bool m_idle = false;
    QElapsedTimer m_started;
    qint64 m_pid = 0;
    quint64 m_server = 0;
    quint64 m_lastNumber = 0;
    // Unanswered, by number: the first is the oldest.
    std::map<quint64, Question> m_questions;
    // Killed and not yet reaped.
    QList<QProcess *> m_ending;

    QElapsedTimer m_lastProbe;
    QElapsedTimer m_nextStartAfter;
    qint64 m_nextStartMs = 0;
    int m_restartMs = FirstRestartMs;
    quint64 m_idleServer = 0;

    // What the helper said last, and what is being asked.
    QHash<QByteArray, Handle> m_found;
    QSet<QByteArray> m_finding;
    QHash<Handle, QByteArray> m_texts;
    QSet<Handle> m_reading;
    Handle m_foreground = 0;
    bool m_askingForeground = false;
    // Asked for at least once, with when they last went out.
    QHash<QByteArray, QElapsedTimer> m_watched;
    bool m_watchingForeground = false;
    QElapsedTimer m_foregroundAsked;

    KeyedRepeatCounter<QString> m_failures;
    RepeatCounter m_refusedAnswers;
    RepeatCounter m_longCaptions;
    RepeatCounter m_unwatched;
};
