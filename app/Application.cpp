#include "Application.h"

#include "MSNProxy.h"
#include "RelayContext.h"
#include "frmabout.h"
#include "frmhelp.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>

Application::Application(SettingsStore &settings, const Clock &clock, quint16 port,
                         QObject *parent)
    : QObject(parent), m_settings(settings), m_clock(clock),
      m_mediaFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/media"))
{
    m_main = std::make_unique<frmMain>(
        settings, clock, *this,
        [this]() -> std::unique_ptr<RelayElement> { return std::make_unique<MSNProxy>(*m_relay); },
        port);
    m_relay = std::make_unique<RelayContext>(RelayContext{m_main->shared, *this, m_watch});
}

Application::~Application()
{
    delete m_help;
    delete m_about;
}

bool Application::start()
{
    m_main->Form_Load();
    return !m_ended;
}

void Application::showTray() {}
void Application::unloadTray() {}
void Application::changetraycaption(const QByteArray &) {}
void Application::loadNotes() {}
void Application::showNotes() {}
void Application::appendNote(const QByteArray &) {}
bool Application::savenotes()
{
    return true;
}
void Application::loadTitle() {}
void Application::hideTitle() {}
QByteArray Application::renameCaption()
{
    return "MSN Messenger";
}
void Application::setwindowcaption(const QByteArray &) {}
void Application::popup(const QByteArray &) {}
void Application::appendLog(const QString &) {}
void Application::showLog() {}
void Application::setRestartMessenger(bool) {}
void Application::showOptions() {}

namespace {

// Modeless and without owner; a window already open only comes to the front.
void bringForward(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void Application::showHelp()
{
    if (!m_help)
        m_help = new frmhelp(m_mediaFolder);
    bringForward(m_help);
}

void Application::showAbout()
{
    if (!m_about)
        m_about = new frmabout(m_mediaFolder);
    bringForward(m_about);
}

frmhelp *Application::help() const
{
    return m_help;
}

frmabout *Application::about() const
{
    return m_about;
}

void Application::critical(const QString &text)
{
    // Also on standard error: the program has no window of its own to show it in.
    std::fprintf(stderr, "%s\n", qPrintable(text));
    QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok);
    box.exec();
}

void Application::endProgram()
{
    m_ended = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}
