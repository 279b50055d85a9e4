/*
 * Keeps a helper process running under Wine, writes numbered text requests to its standard input
 * and reads numbered answer lines from its standard output. A window call first goes through
 * running(), which checks the helper's deadlines, may start a helper and sends the refreshes that
 * are due; the call then sends its own request and returns at once with what is held.
 * readAnswers() cuts the output into lines, take() matches each to its question, and answer()
 * stores the value for later calls. A helper's failure and its idle exit both meet in end(), which
 * drops what that helper said and sets the delay that startWhenWineRuns() obeys.
 */
#include "WineWindowSystem.h"

#include "WinePaths.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Caps on what is held, well past the few classes and windows the program asks for.
constexpr qsizetype WatchedMax = 16;
// At this size a cache is emptied whole, not trimmed; what it held reads as unknown until answered
// again.
constexpr qsizetype HeldMax = 64;
// A helper that reads none of its requests is ended before they pile up.
constexpr qint64 UnreadMax = 4 * WineWindowSystem::LineLimit;

// Hex keeps blanks and line breaks in a text from being taken for the protocol's separators: "A b"
// goes out as 412062. An empty text becomes "-", so its field does not vanish between two blanks.
QByteArray hex(const QByteArray &text)
{
    return text.isEmpty() ? QByteArray("-") : text.toHex();
}

// The value of an answer without one is empty and gives an empty text too, as "-" does.
QByteArray unhex(const QByteArray &field)
{
    return field == "-" ? QByteArray() : QByteArray::fromHex(field);
}

// For the log: 1500 gives "1.5 s", 2000 gives "2 s".
QString seconds(qint64 ms)
{
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0);
}

// Quotes 40 bytes at most, since a line may be as long as LineLimit.
QString unasked(const QByteArray &line)
{
    return QStringLiteral("said what was not asked: \"%1\"")
        .arg(QString::fromLatin1(line.left(40)));
}

// An invalid timer stands for a question never asked or, after forget(), not yet asked of the next
// helper; either is due at once.
bool due(const QElapsedTimer &asked)
{
    return !asked.isValid() || asked.hasExpired(WineWindowSystem::RefreshMs);
}

// A request with its number fits in a line.
bool fits(const QByteArray &request)
{
    // The largest 64-bit number has 20 digits, and one blank follows it: 21 bytes.
    return request.size() + 21 <= WineWindowSystem::LineLimit;
}

} // namespace

// Leaves server empty for the constructor to fill in. Where wine is not in the PATH its entry is
// empty, and available() stays false.
WineWindowSystem::Setup WineWindowSystem::userSetup(const QString &helperFolder)
{
    return {QStandardPaths::findExecutable(QStringLiteral("wine")),
            helperFolder + QLatin1Char('/') + QLatin1String(HelperName), WinePaths::userPrefix()};
}

WineWindowSystem::WineWindowSystem(Setup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup))
{
    if (!m_setup.server)
        m_setup.server = [prefix = m_setup.prefix] { return WinePaths::runningServer(prefix); };
}

WineWindowSystem::~WineWindowSystem()
{
    QList<QProcess *> processes = m_ending;
    if (m_process)
        processes.append(m_process);
    // All are killed before the first wait, so that they end side by side and share one EndWaitMs.
    for (QProcess *process : processes) {
        // waitForFinished() emits finished(), which must not reach this half-destroyed object.
        process->disconnect(this);
        process->kill();
    }
    // A killed child is gone almost at once; one that is not is left to the system rather than
    // waited for, and rather than deleted while it runs.
    QElapsedTimer waited;
    waited.start();
    for (QProcess *process : processes) {
        // If the first took 70 ms, the second gets at most 30. The lower bound of 0 matters: a
        // negative time would mean a wait without limit.
        if (process->state() == QProcess::NotRunning ||
            process->waitForFinished(int(qMax<qint64>(0, EndWaitMs - waited.elapsed()))))
            delete process;
        else
            process->setParent(nullptr);
    }
}

// Looks at the file system at each call, so a helper or prefix that appears later is noticed.
bool WineWindowSystem::available() const
{
    return !m_setup.wine.isEmpty() && QFileInfo(m_setup.wine).isExecutable() &&
           QFileInfo::exists(m_setup.helper) && QFileInfo(m_setup.prefix).isDir();
}

qint64 WineWindowSystem::helperProcessId() const
{
    return m_process ? m_process->processId() : 0;
}

// True only when a request can be written now. A helper started by this very call has not
// announced itself yet, so the call still gives false and the caller answers from what is held.
bool WineWindowSystem::running()
{
    // A helper that has stopped answering is found out here, when an answer is wanted.
    checkAnswering();
    if (!m_process)
        startWhenWineRuns();
    if (!m_process || !m_ready)
        return false;
    refresh();
    return true;
}

// The cheap checks come first: the restart delay, the probe interval, then the files, and the
// search for a wineserver last.
void WineWindowSystem::startWhenWineRuns()
{
    if (m_nextStartAfter.isValid() && !m_nextStartAfter.hasExpired(m_nextStartMs))
        return;
    if (m_lastProbe.isValid() && !m_lastProbe.hasExpired(ProbeMs))
        return;
    // Started before the files are looked at, so a missing wine or prefix is also looked for only
    // once in ProbeMs.
    m_lastProbe.start();
    if (!available())
        return;
    // Started into a running Wine only: wine itself would start one, and make the prefix.
    const quint64 server = m_setup.server();
    if (server == 0) {
        // With no server left, the idle one is gone; the next is joined without the long wait,
        // even should it get the same number.
        m_idleServer = 0;
        return;
    }
    // The helper has just left this same server because it was ending. A server with another
    // number passes straight on to the start.
    if (server == m_idleServer && m_nextStartAfter.isValid() &&
        !m_nextStartAfter.hasExpired(IdleRetryMs))
        return;
    start(server);
}

void WineWindowSystem::start(quint64 server)
{
    auto *process = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), m_setup.prefix);
    // A WINEDEBUG that the user has set is kept.
    if (!environment.contains(QStringLiteral("WINEDEBUG")))
        environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    process->setProcessEnvironment(environment);
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, &WineWindowSystem::readAnswers);
    connect(process, &QProcess::finished, this, [this, process] { finished(process); });
    // Queued: a start that fails at once is handled on the next turn of the loop, by when the
    // process may have been let go.
    connect(
        process, &QProcess::errorOccurred, this,
        [this, guard = QPointer<QProcess>(process)](QProcess::ProcessError error) {
            // A failed start emits no finished(), so it is passed on from here; a crash arrives
            // through finished() anyway.
            if (guard && error == QProcess::FailedToStart)
                finished(guard);
        },
        Qt::QueuedConnection);
    m_process = process;
    m_input.clear();
    m_ready = false;
    m_idle = false;
    m_server = server;
    // Each helper counts from 1 again. Late answers of the one before cannot be mistaken for its
    // own, since end() cut that process off.
    m_lastNumber = 0;
    m_questions.clear();
    m_started.start();
    process->start(m_setup.wine, {m_setup.helper});
    // Kept aside because QProcess gives 0 once the process has ended, and end() still logs the
    // number.
    m_pid = process->processId();
    // A delay still set means the helper before this one failed.
    qCInfo(lcWine).noquote() << QStringLiteral("helper %1 started%2: Wine runs in %3")
                                    .arg(m_pid)
                                    .arg(m_nextStartMs > 0 ? QStringLiteral(" again") : QString(),
                                         m_setup.prefix);
}

// No timer drives this: the deadlines are looked at only when running() is called, so a silent
// helper may stay until the next window call.
void WineWindowSystem::checkAnswering()
{
    if (!m_process)
        return;
    if (!m_ready) {
        if (m_started.hasExpired(StartingBoundMs))
            end(End::Failed,
                QStringLiteral("did not announce itself in %1").arg(seconds(StartingBoundMs)));
        return;
    }
    // Requests of Kind::Done count as well: their answers carry nothing to keep, but show that the
    // helper still works.
    if (!m_questions.empty() && m_questions.begin()->second.asked.hasExpired(AnswerBoundMs))
        end(End::Failed, QStringLiteral("did not answer for %1").arg(seconds(AnswerBoundMs)));
    else if (m_process->bytesToWrite() > UnreadMax)
        end(End::Failed, QStringLiteral("does not read its requests"));
}

void WineWindowSystem::refresh()
{
    // Gathered first, because askFind() restarts timers in the hash that is being walked here.
    QList<QByteArray> classes;
    for (auto it = m_watched.cbegin(); it != m_watched.cend(); ++it) {
        if (!m_finding.contains(it.key()) && due(it.value()))
            classes.append(it.key());
    }
    for (const QByteArray &className : classes)
        askFind(className);
    if (m_watchingForeground && !m_askingForeground && due(m_foregroundAsked))
        askForeground();
}

// Needs a helper that is ready, as running() has found it. The first request for the foreground
// goes out as "1 foreground".
void WineWindowSystem::ask(const QByteArray &request, Kind kind, const QByteArray &className,
                           Handle window)
{
    const quint64 number = ++m_lastNumber;
    Question question{kind, className, window, {}};
    question.asked.start();
    m_questions.emplace(number, std::move(question));
    // write() only fills the process's buffer and does not block; checkAnswering() keeps an eye on
    // how much stays there.
    m_process->write(QByteArray::number(number) + ' ' + request + '\n');
}

void WineWindowSystem::askFind(const QByteArray &className)
{
    m_finding.insert(className);
    // A class beyond WatchedMax has no timer: findWindow() still asks for it, but refresh() does
    // not.
    const auto watched = m_watched.find(className);
    if (watched != m_watched.end())
        watched->start();
    ask("find " + hex(className), Kind::Find, className);
}

void WineWindowSystem::askForeground()
{
    m_askingForeground = true;
    m_foregroundAsked.start();
    ask("foreground", Kind::Foreground);
}

void WineWindowSystem::readAnswers()
{
    if (!m_process)
        return;
    // A read may stop in the middle of a line; the rest waits in m_input for the next one.
    m_input += m_process->readAllStandardOutput();
    qsizetype from = 0;
    qsizetype newline;
    while ((newline = m_input.indexOf('\n', from)) >= 0) {
        const QByteArray line = m_input.sliced(from, newline - from).trimmed();
        from = newline + 1;
        // On false, end() has already cleared m_input, so the offset no longer fits it and the
        // loop must not go on.
        if (!take(line))
            return;
    }
    m_input.remove(0, from);
    // Only the unfinished line is left to measure here.
    if (m_input.size() > LineLimit)
        end(End::Failed, QStringLiteral("wrote a line past %1 bytes").arg(LineLimit));
}

// False once the helper has been ended for what it said.
bool WineWindowSystem::take(const QByteArray &line)
{
    if (line == "ready" || line == "ready unwatched") {
        if (m_ready) {
            end(End::Failed, QStringLiteral("announced itself twice"));
            return false;
        }
        m_ready = true;
        if (line == "ready")
            return true;
        if (const quint64 count = m_unwatched.next())
            qCWarning(lcWine).nospace()
                << "Wine would not take the helper as one of its services: Wine keeps running"
                << " while the program does" << timesSoFar(count).constData();
        return true;
    }
    if (line == "end idle") {
        // Only noted: the helper is still running, and finished() acts on it once the process has
        // gone.
        m_idle = true;
        return true;
    }
    // "7 ok 65552" gives number 7, status "ok 65552" and value "65552". For "7 error" the value
    // stays empty, which answer() stores as no window or an empty caption.
    const qsizetype blank = line.indexOf(' ');
    bool numbered = false;
    const quint64 number = line.left(blank).toULongLong(&numbered);
    const auto question = numbered ? m_questions.find(number) : m_questions.end();
    // Also refuses answers before "ready" and a second answer to one number, as the first has
    // removed the question.
    if (!m_ready || question == m_questions.end()) {
        end(End::Failed, unasked(line));
        return false;
    }
    const QByteArray status = blank < 0 ? QByteArray() : line.mid(blank + 1);
    QByteArray value;
    if (status.startsWith("ok ")) {
        value = status.mid(3);
    } else if (status == "refused long") {
        if (const quint64 count = m_refusedAnswers.next())
            qCWarning(lcWine).nospace() << "the helper refused an answer past " << LineLimit
                                        << " bytes" << timesSoFar(count).constData();
    } else if (status != "ok" && status != "error") {
        end(End::Failed, unasked(line));
        return false;
    }
    // Moved out first, because erasing the entry destroys it.
    const Question asked = std::move(question->second);
    m_questions.erase(question);
    answer(asked, value);
    return true;
}

// Taking the class, window or foreground off the list of pending questions is what lets it be
// asked again. An empty value converts to 0, no window.
void WineWindowSystem::answer(const Question &question, const QByteArray &value)
{
    switch (question.kind) {
    case Kind::Find:
        if (m_found.size() >= HeldMax && !m_found.contains(question.className))
            m_found.clear();
        m_found[question.className] = Handle(value.toULong());
        m_finding.remove(question.className);
        break;
    case Kind::Text:
        if (m_texts.size() >= HeldMax && !m_texts.contains(question.window))
            m_texts.clear();
        m_texts[question.window] = unhex(value);
        m_reading.remove(question.window);
        break;
    case Kind::Foreground:
        m_foreground = Handle(value.toULong());
        m_askingForeground = false;
        break;
    case Kind::Done:
        break;
    }
}

void WineWindowSystem::finished(QProcess *process)
{
    if (process != m_process) {
        reap(process);
        return;
    }
    // Its last words, "end idle" among them, come with its end.
    readAnswers();
    // The last lines may have broken the protocol; take() has then ended this helper already, and
    // a second end() would have no process.
    if (process != m_process)
        return;
    if (m_idle) {
        end(End::Idle, QStringLiteral("no Windows program is left in the prefix"));
    } else if (process->error() == QProcess::FailedToStart) {
        end(End::Failed, QStringLiteral("could not be started: %1").arg(process->errorString()));
    } else if (process->exitStatus() == QProcess::CrashExit) {
        end(End::Failed, QStringLiteral("was killed"));
    } else {
        end(End::Failed, QStringLiteral("ended with exit code %1").arg(process->exitCode()));
    }
}

// Lets go of the current helper, which must exist. Afterwards m_process is null and every held
// answer is gone, so callers return without touching either.
void WineWindowSystem::end(End how, const QString &why)
{
    QProcess *process = m_process;
    m_process = nullptr;
    // Output and exit of the old process must not be taken for those of its successor.
    process->disconnect(this);
    const qint64 pid = m_pid;
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
    } else {
        // Reaped once it has gone, without a wait.
        connect(process, &QProcess::finished, this, [this, process] { reap(process); });
        m_ending.append(process);
        process->closeWriteChannel();
        process->kill();
    }
    forget();

    const qint64 ran = m_started.elapsed();
    m_nextStartAfter.start();
    if (how == End::Idle) {
        // Wine ends within a few seconds; a new one is joined at once.
        m_idleServer = m_server;
        m_nextStartMs = 0;
        m_restartMs = FirstRestartMs;
        qCInfo(lcWine).noquote()
            << QStringLiteral("helper %1 ended after %2: %3").arg(pid).arg(seconds(ran), why);
        return;
    }
    // One that ran for long was no repeated failure.
    if (ran >= LastRestartMs)
        m_restartMs = FirstRestartMs;
    // Failures in a row wait 1, 2, 4, 8, 16 and 32 s, then 60 s each time.
    m_nextStartMs = m_restartMs;
    m_restartMs = qMin(2 * m_restartMs, LastRestartMs);
    // Counted by the text before the colon, so failed starts with different system messages are
    // one kind of failure.
    if (const quint64 count = m_failures.next(why.section(QLatin1Char(':'), 0, 0)))
        qCWarning(lcWine).noquote()
            << QStringLiteral("helper %1 ended after %2: it %3; next start in %4, once Wine "
                              "runs%5")
                   .arg(pid)
                   .arg(seconds(ran), why, seconds(m_nextStartMs),
                        QString::fromLatin1(timesSoFar(count)));
}

// Deleted later, not here, since this runs inside a signal of the process itself.
void WineWindowSystem::reap(QProcess *process)
{
    m_ending.removeOne(process);
    process->disconnect(this);
    process->deleteLater();
}

// Handles and captions hold only for the Wine session the helper saw. The watched classes and the
// interest in the foreground outlive it.
void WineWindowSystem::forget()
{
    m_input.clear();
    m_ready = false;
    m_idle = false;
    m_questions.clear();
    m_found.clear();
    m_finding.clear();
    m_texts.clear();
    m_reading.clear();
    m_foreground = 0;
    m_askingForeground = false;
    // A new helper is asked for every watched class at once.
    for (QElapsedTimer &asked : m_watched)
        asked.invalidate();
    m_foregroundAsked.invalidate();
}

// The first call for a class gives 0 and sends the question; a later call gives the answer.
WindowSystem::Handle WineWindowSystem::findWindow(const QByteArray &className)
{
    if (className.isEmpty())
        return 0;
    // Entered even while no helper runs, so that refresh() asks for it as soon as one is ready.
    if (!m_watched.contains(className) && m_watched.size() < WatchedMax)
        m_watched.insert(className, QElapsedTimer());
    // The refresh() inside running() may have asked for it just now.
    if (running() && !m_finding.contains(className))
        askFind(className);
    return m_found.value(className);
}

void WineWindowSystem::setWindowText(Handle window, const QByteArray &caption)
{
    if (window == 0 || !running())
        return;
    const QByteArray request = "settext " + QByteArray::number(window) + ' ' + hex(caption);
    // Hex doubles the caption, so the longest that fits is a little under half of LineLimit.
    if (!fits(request)) {
        if (const quint64 count = m_longCaptions.next())
            qCWarning(lcWine).nospace()
                << "a caption of " << caption.size() << " bytes is past the helper's line limit:"
                << " not written" << timesSoFar(count).constData();
        return;
    }
    if (m_texts.size() >= HeldMax && !m_texts.contains(window))
        m_texts.clear();
    // Held at once, so windowText() gives the new caption without waiting for the helper.
    m_texts[window] = caption;
    ask(request, Kind::Done);
}

// Captions are asked for by these calls alone, not by refresh(); the value returned is from an
// earlier answer or from setWindowText().
QByteArray WineWindowSystem::windowText(Handle window)
{
    if (window == 0)
        return {};
    if (running() && !m_reading.contains(window)) {
        m_reading.insert(window);
        ask("gettext " + QByteArray::number(window), Kind::Text, {}, window);
    }
    return m_texts.value(window);
}

WindowSystem::Handle WineWindowSystem::foregroundWindow()
{
    // Stays set, so from now on refresh() asks for the foreground whenever running() is called.
    m_watchingForeground = true;
    if (running() && !m_askingForeground)
        askForeground();
    return m_foreground;
}

void WineWindowSystem::setForegroundWindow(Handle window)
{
    if (window == 0 || !running())
        return;
    // m_foreground is left alone: the change counts only once the helper reports it.
    ask("setforeground " + QByteArray::number(window), Kind::Done);
}

void WineWindowSystem::deliver(const char *verb, Handle window, const QByteArray &message,
                               qint64 wParam, qint64 lParam)
{
    if (window == 0 || message.isEmpty() || !running())
        return;
    // An address in this process means nothing in another, so a word goes out in its place.
    const QByteArray last =
        lParam == AddressOfZero ? QByteArray("zero") : QByteArray::number(lParam);
    ask(QByteArray(verb) + ' ' + QByteArray::number(window) + ' ' + hex(message) + ' ' +
            QByteArray::number(wParam) + ' ' + last,
        Kind::Done);
}

void WineWindowSystem::postMessage(Handle window, const QByteArray &message, qint64 wParam,
                                   qint64 lParam)
{
    deliver("post", window, message, wParam, lParam);
}

void WineWindowSystem::sendMessage(Handle window, const QByteArray &message, qint64 wParam,
                                   qint64 lParam)
{
    // The helper waits for the receiver; this program does not wait for the helper.
    deliver("send", window, message, wParam, lParam);
}
