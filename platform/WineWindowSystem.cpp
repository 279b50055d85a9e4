#include "WineWindowSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

QByteArray hex(const QByteArray &text)
{
    return text.isEmpty() ? QByteArray("-") : text.toHex();
}

QByteArray unhex(const QByteArray &field)
{
    return field == "-" ? QByteArray() : QByteArray::fromHex(field);
}

} // namespace

WineWindowSystem::Setup WineWindowSystem::userSetup(const QString &helperFolder)
{
    QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (prefix.isEmpty())
        prefix = QDir::homePath() + QStringLiteral("/.wine");
    return {QStandardPaths::findExecutable(QStringLiteral("wine")),
            helperFolder + QLatin1Char('/') + QLatin1String(HelperName), prefix};
}

WineWindowSystem::WineWindowSystem(Setup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup))
{
}

WineWindowSystem::~WineWindowSystem()
{
    if (!m_process)
        return;
    m_process->disconnect(this);
    // The helper ends with its input; one that does not is not waited for.
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(200))
        m_process->kill();
    m_process->waitForFinished(200);
    delete m_process;
}

bool WineWindowSystem::available() const
{
    return !m_setup.wine.isEmpty() && QFileInfo(m_setup.wine).isExecutable() &&
           QFileInfo::exists(m_setup.helper) && QFileInfo(m_setup.prefix).isDir();
}

qint64 WineWindowSystem::helperProcessId() const
{
    return m_process ? m_process->processId() : 0;
}

bool WineWindowSystem::running()
{
    // A helper that has stopped answering is found out here, when an answer is wanted.
    checkAnswering();
    if (!m_process && (!m_lastStart.isValid() || m_lastStart.hasExpired(RestartAfterMs)))
        start();
    return m_process != nullptr;
}

void WineWindowSystem::start()
{
    m_lastStart.start();
    if (!available())
        return;
    m_process = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), m_setup.prefix);
    if (!environment.contains(QStringLiteral("WINEDEBUG")))
        environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    m_process->setProcessEnvironment(environment);
    m_process->setStandardErrorFile(QProcess::nullDevice());
    QProcess *process = m_process;
    connect(process, &QProcess::readyReadStandardOutput, this, &WineWindowSystem::readAnswers);
    connect(process, &QProcess::finished, this, [this, process] {
        if (process == m_process)
            forget();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError) {
        if (process == m_process && process->state() == QProcess::NotRunning)
            forget();
    });
    m_due = QDeadlineTimer(StartingBoundMs);
    process->start(m_setup.wine, {m_setup.helper});
}

void WineWindowSystem::forget()
{
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning)
            m_process->kill();
        m_process->deleteLater();
        m_process = nullptr;
    }
    m_input.clear();
    m_ready = false;
    m_questions.clear();
    m_found.clear();
    m_finding.clear();
    m_texts.clear();
    m_reading.clear();
    m_foreground = 0;
    m_foregroundKnown = false;
    m_askingForeground = false;
}

void WineWindowSystem::checkAnswering()
{
    if (!m_process || !m_due.hasExpired())
        return;
    if (m_ready && m_questions.isEmpty())
        return;
    forget();
}

void WineWindowSystem::ask(const QByteArray &line, Question question)
{
    if (m_questions.isEmpty() && m_ready)
        m_due = QDeadlineTimer(AnswerBoundMs);
    m_questions.enqueue(std::move(question));
    m_process->write(line + '\n');
}

void WineWindowSystem::readAnswers()
{
    if (!m_process)
        return;
    m_input += m_process->readAllStandardOutput();
    qsizetype end;
    while (m_process && (end = m_input.indexOf('\n')) >= 0) {
        const QByteArray line = m_input.left(end).trimmed();
        m_input.remove(0, end + 1);
        if (line == "ready") {
            m_ready = true;
        } else if (!m_questions.isEmpty()) {
            const Question question = m_questions.dequeue();
            answer(question, line.startsWith("ok ") ? line.mid(3) : QByteArray());
        }
        m_due = QDeadlineTimer(AnswerBoundMs);
    }
}

void WineWindowSystem::answer(const Question &question, const QByteArray &value)
{
    switch (question.kind) {
    case Kind::Find:
        m_found[question.className] = Handle(value.toULong());
        m_finding.remove(question.className);
        break;
    case Kind::Text:
        m_texts[question.window] = unhex(value);
        m_reading.remove(question.window);
        break;
    case Kind::Foreground:
        m_foreground = Handle(value.toULong());
        m_foregroundKnown = true;
        m_askingForeground = false;
        break;
    case Kind::Done:
        break;
    }
}

template <typename Known> void WineWindowSystem::awaitFirst(Known known)
{
    const QDeadlineTimer deadline(FirstAnswerWaitMs);
    while (m_process && m_ready && !known() && !deadline.hasExpired()) {
        if (!m_process->waitForReadyRead(int(deadline.remainingTime())))
            break;
        readAnswers();
    }
}

WindowSystem::Handle WineWindowSystem::findWindow(const QByteArray &className)
{
    if (className.isEmpty() || !running())
        return 0;
    if (!m_finding.contains(className)) {
        m_finding.insert(className);
        ask("find " + hex(className), {Kind::Find, className, 0});
    }
    if (!m_found.contains(className))
        awaitFirst([&] { return m_found.contains(className); });
    return m_found.value(className);
}

void WineWindowSystem::setWindowText(Handle window, const QByteArray &caption)
{
    if (window == 0 || !running())
        return;
    m_texts[window] = caption;
    ask("settext " + QByteArray::number(window) + ' ' + hex(caption), {Kind::Done, {}, 0});
}

QByteArray WineWindowSystem::windowText(Handle window)
{
    if (window == 0 || !running())
        return {};
    if (!m_reading.contains(window)) {
        m_reading.insert(window);
        ask("gettext " + QByteArray::number(window), {Kind::Text, {}, window});
    }
    if (!m_texts.contains(window))
        awaitFirst([&] { return m_texts.contains(window); });
    return m_texts.value(window);
}

WindowSystem::Handle WineWindowSystem::foregroundWindow()
{
    if (!running())
        return 0;
    if (!m_askingForeground) {
        m_askingForeground = true;
        ask("foreground", {Kind::Foreground, {}, 0});
    }
    if (!m_foregroundKnown)
        awaitFirst([&] { return m_foregroundKnown; });
    return m_foreground;
}

void WineWindowSystem::setForegroundWindow(Handle window)
{
    if (window == 0 || !running())
        return;
    ask("setforeground " + QByteArray::number(window), {Kind::Done, {}, 0});
}

void WineWindowSystem::deliver(const char *verb, Handle window, const QByteArray &message,
                               qint64 wParam, qint64 lParam)
{
    if (window == 0 || message.isEmpty() || !running())
        return;
    const QByteArray last =
        lParam == AddressOfZero ? QByteArray("zero") : QByteArray::number(lParam);
    ask(QByteArray(verb) + ' ' + QByteArray::number(window) + ' ' + hex(message) + ' ' +
            QByteArray::number(wParam) + ' ' + last,
        {Kind::Done, {}, 0});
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
