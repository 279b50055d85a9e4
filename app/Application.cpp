/*
 * Builds the long-lived objects of a run, makes the windows when they are first needed, and passes
 * calls from the start-up form and the relay on to them. The constructor makes the start-up form
 * first, because the objects after it refer to its shared state. Then start() loads that form, and
 * later calls arrive through the Forms and RelayWindows interfaces. Ending by a signal goes
 * through endProgram(), like an end asked for by a form.
 */
#include "Application.h"

#include "Logging.h"
#include "MSNProxy.h"
#include "MediaFolder.h"
#include "MessageBox.h"
#include "ProgramIcon.h"
#include "RelayContext.h"
#include "TerminationSignals.h"
#include "clspopups.h"
#include "frmTitle.h"
#include "frmTray.h"
#include "frmabout.h"
#include "frmhelp.h"
#include "frmlog.h"
#include "frmnotes.h"
#include "frmoptions.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstring>

namespace {

// Modeless and without owner; a window already open only comes to the front, and one that the
// window manager minimised comes back as it was.
void bringForward(QWidget *window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

Application::Application(SettingsStore &settings, const Clock &clock, Platform platform,
                         QString programFolder, quint16 port, QObject *parent)
    : QObject(parent), m_settings(settings), m_clock(clock), m_windows(platform.windows),
      m_launcher(platform.launcher), m_programFolder(std::move(programFolder)),
      m_library(settings, platform.system, platform.player, platform.registry, platform.launcher)
{
    // Message boxes without a window of their own to follow take the program's icon from here.
    QGuiApplication::setWindowIcon(programIcon(mediaFolder()));
    // m_relay is still null here. The lambda reads it through this only when an element is wanted,
    // so no element may be made before the constructor has set m_relay.
    m_main = std::make_unique<frmMain>(
        settings, clock, *this,
        [this]() -> std::unique_ptr<RelayElement> { return std::make_unique<MSNProxy>(*m_relay); },
        port);
    SharedState &shared = m_main->shared;
    m_decorations = std::make_unique<Decorations>(settings, clock, m_library, shared);
    m_nickname = std::make_unique<Nickname>(
        shared, [this](int index) { return m_main->element(index); }, m_library, clock);
    m_watch = std::make_unique<MessengerWatch>(
        WatchServices{shared, settings, clock, m_library, *m_decorations, *this,
                      [this](QByteArray &name) { return m_nickname->SetNickname(name); }});
    // Has to come after the watch, which it refers to, and before the signal handling, which takes
    // its events member.
    m_relay = std::make_unique<RelayContext>(RelayContext{shared, *this, *m_watch});
    m_signals = std::make_unique<TerminationSignals>(m_relay->events, [this](int signal) {
        qCInfo(lcRelay).nospace() << "SIG" << sigabbrev_np(signal)
                                  << ": the program ends, every connection is reset";
        unloadTray();
        endProgram();
    });
}

Application::~Application()
{
    // The pointers are null for windows already destroyed, and deleting null does nothing.
    // Deleting here, before the members go, ends the options window while the title form and
    // library it was given still exist.
    delete m_help;
    delete m_about;
    delete m_options;
}

bool Application::start()
{
    m_nickname->start();
    m_main->Form_Load();
    return !m_ended;
}

// Later calls return the same form, which lives as long as the Application. Making it does not
// load it; loadTitle() does that.
frmTitle &Application::titleForm()
{
    if (!m_title)
        m_title = std::make_unique<frmTitle>(m_settings, m_windows);
    return *m_title;
}

frmnotes &Application::notesForm()
{
    if (!m_notes)
        m_notes = std::make_unique<frmnotes>(m_programFolder);
    return *m_notes;
}

frmlog &Application::logForm()
{
    if (!m_log)
        m_log = std::make_unique<frmlog>(m_programFolder);
    return *m_log;
}

clspopups &Application::popups()
{
    if (!m_popups)
        m_popups = std::make_unique<clspopups>(m_windows, m_programFolder);
    return *m_popups;
}

void Application::showTray()
{
    if (m_tray)
        return;
    // titleForm() makes the title form if nothing has used it yet. m_tray is set before
    // Form_Load(), so a caption change made during loading already reaches the tray.
    m_tray =
        std::make_unique<frmTray>(m_settings, titleForm(), m_programFolder, m_main->mnupopup());
    m_tray->Form_Load();
}

// Does nothing without a tray, so repeated calls do no harm; a later showTray() builds a new form.
void Application::unloadTray()
{
    if (!m_tray)
        return;
    m_tray->Form_Unload();
    m_tray.reset();
}

void Application::changetraycaption(const QByteArray &newcaption)
{
    if (m_tray)
        m_tray->changetraycaption(newcaption);
}

void Application::loadNotes()
{
    notesForm().Form_Load();
}

void Application::showNotes()
{
    bringForward(&notesForm());
}

void Application::appendNote(const QByteArray &note)
{
    notesForm().appendNote(QString::fromUtf8(note));
}

bool Application::savenotes()
{
    return notesForm().savenotes();
}

void Application::loadTitle()
{
    titleForm().Form_Load();
}

void Application::hideTitle()
{
    titleForm().hide();
}

QByteArray Application::renameCaption()
{
    return titleForm().renameCaption();
}

void Application::setwindowcaption(const QByteArray &newcaption)
{
    titleForm().setwindowcaption(newcaption);
}

void Application::popup(const QByteArray &message)
{
    popups().popup(message);
}

void Application::appendLog(const QString &line)
{
    logForm().appendLine(line);
}

void Application::showLog()
{
    bringForward(&logForm());
}

QString Application::mediaFolder() const
{
    // The leading :: picks the free function; without it the name would find this member, which
    // takes no argument.
    return ::mediaFolder(m_programFolder);
}

void Application::showHelp()
{
    // The pointer turns null when the window is destroyed, so the next call makes a new one.
    if (!m_help)
        m_help = new frmhelp(mediaFolder());
    bringForward(m_help);
}

void Application::showAbout()
{
    if (!m_about)
        m_about = new frmabout(mediaFolder());
    bringForward(m_about);
}

void Application::setRestartMessenger(bool on)
{
    m_restartMessenger = on;
}

void Application::showOptions()
{
    // A window closed by its OK may still be running the first-run steps: it is not open.
    if (!m_options || m_options->isHidden())
        m_options = new frmoptions({m_settings, titleForm(), m_library, m_windows, m_launcher,
                                    [this] { showHelp(); }, mediaFolder()},
                                   m_restartMessenger);
    bringForward(m_options);
}

frmhelp *Application::help() const
{
    return m_help;
}

frmabout *Application::about() const
{
    return m_about;
}

frmoptions *Application::options() const
{
    // A window hidden but not yet destroyed counts as closed, by the same test that lets
    // showOptions() make a new one.
    return m_options && !m_options->isHidden() ? m_options.data() : nullptr;
}

void Application::critical(const QString &text)
{
    showUntitledBox(nullptr, QMessageBox::Critical, text, QMessageBox::Ok);
}

void Application::endProgram()
{
    // Set directly, so that start() can report the end even though the queued exit still waits for
    // the event loop.
    m_ended = true;
    // exit(), not quit(): quit() first asks every window to close, and a window may refuse
    // (the options window on the first run) or ask a question; the program ends at once instead.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
