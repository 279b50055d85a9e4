/*
 * Starts the program and serves the connections that reach the loopback port. Form_Load opens the
 * port and sets up a listener, whose two callbacks lead to Winsock1_ConnectionRequest or
 * refuseRequest; both make a new element through AddControl and give it the descriptor. An element
 * reports back by signals, which end in the forms or in MSNProxy1_LostConnection, which takes it
 * out of m_elements. Indexes come from m_proxycount, start at 1 and are not reused, so 0 in
 * shared.serverID matches no element.
 */
#include "frmMain.h"

#include "ByteText.h"
#include "Clock.h"
#include "Forms.h"
#include "Logging.h"
#include "LoopbackListener.h"
#include "Options.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

frmMain::frmMain(SettingsStore &settings, const Clock &clock, Forms &forms, ElementFactory factory,
                 quint16 port, QObject *parent)
    : QObject(parent), m_settings(settings), m_clock(clock), m_forms(forms),
      m_factory(std::move(factory)), m_port(port), m_listenStep(&LoopbackListener::open),
      m_peerCheck(&LoopbackListener::sameUser)
{
    m_menu = {
        {QStringLiteral("mnuhelp"), QStringLiteral("&Help..."), [this] { mnuhelp_Click(); }},
        {QStringLiteral("mnuoptions"), QStringLiteral("&Options..."),
         [this] { mnuoptions_Click(); }},
        {QString(), QStringLiteral("-"), {}},
        {QStringLiteral("mnunotes"), QStringLiteral("&Notes..."), [this] { mnunotes_Click(); }},
        {QStringLiteral("mnulog"), QStringLiteral("&Log..."), [this] { mnulog_Click(); }},
        {QString(), QStringLiteral("-"), {}},
        {QStringLiteral("mnuabout"), QStringLiteral("&About..."), [this] { mnuabout_Click(); }},
    };
}

// Defined here because the header only forward-declares LoopbackListener, and its unique_ptr needs
// the full type to destroy it.
frmMain::~frmMain() = default;

frmMain::LoadResult frmMain::Form_Load()
{
    m_forms.showTray();
    m_forms.loadNotes();
    m_forms.loadTitle();
    m_forms.hideTitle();

    // The step returns a descriptor or a negated errno, so the sign tells success from failure and
    // -fd gives strerror its number.
    const int fd = m_listenStep(m_port);
    if (fd < 0) {
        const QString cause = QString::fromLocal8Bit(std::strerror(-fd));
        if (fd == -EADDRINUSE) {
            const QString text =
                QStringLiteral("Please do not run multiple instances of Project Quorvex.");
            qCWarning(lcListener, "cannot listen on 127.0.0.1:%u (%s): %s", unsigned(m_port),
                      qPrintable(cause), qPrintable(text));
            m_forms.critical(text);
            m_forms.unloadTray();
            m_forms.endProgram();
            return LoadResult::DuplicateInstance;
        }
        qCWarning(lcListener, "cannot listen on 127.0.0.1:%u (%s): the program runs on without it",
                  unsigned(m_port), qPrintable(cause));
        m_forms.critical(QStringLiteral("Error: ") + cause);
        return LoadResult::Failed;
    }

    // The listener exists only from here on, so listening() stays false after either failure
    // above.
    m_listener = std::make_unique<LoopbackListener>(
        EventSet::forThread(), fd, [this](int accepted) { Winsock1_ConnectionRequest(accepted); },
        [this](int refused) { refuseRequest(refused); }, m_peerCheck);

    shared.rancolorOn = false;
    if (Options::text(m_settings, Options::UserIsTyping).isEmpty()) {
        m_forms.setRestartMessenger(true);
        m_forms.showOptions();
    }
    return LoadResult::Listening;
}

bool frmMain::listening() const
{
    return m_listener != nullptr;
}

quint16 frmMain::listenPort() const
{
    // Before a successful Form_Load this is the port given to the constructor, which may still be
    // 0.
    return m_listener ? m_listener->port() : m_port;
}

RelayElement *frmMain::element(int index) const
{
    const auto it = m_elements.find(index);
    return it == m_elements.end() ? nullptr : it->second.get();
}

void frmMain::AddControl()
{
    // Counted up even when the factory gives nothing, so that element(m_proxycount) in the callers
    // then finds null instead of an earlier element.
    ++m_proxycount;
    const int index = m_proxycount;
    std::unique_ptr<RelayElement> element = m_factory();
    if (!element)
        return;
    connect(element.get(), &RelayElement::popup, this,
            [this, index](const QByteArray &message) { MSNProxy1_popup(index, message); });
    connect(element.get(), &RelayElement::log, this,
            [this, index](const QByteArray &message) { MSNProxy1_log(index, message); });
    // Queued, so that the element is never destroyed inside its own code.
    connect(
        element.get(), &RelayElement::LostConnection, this,
        [this, index] { MSNProxy1_LostConnection(index); }, Qt::QueuedConnection);
    m_elements.emplace(index, std::move(element));
}

void frmMain::Winsock1_ConnectionRequest(qintptr requestID)
{
    AddControl();
    RelayElement *created = element(m_proxycount);
    if (!created) {
        // No element to take the request: drop the connection.
        ::close(int(requestID));
        return;
    }
    // An element that loses its connection inside Connect still exists for SetFormID, because the
    // LostConnection slot is queued.
    created->Connect(requestID);
    created->SetFormID(m_proxycount);
}

void frmMain::refuseRequest(qintptr requestID)
{
    AddControl();
    if (RelayElement *created = element(m_proxycount))
        created->Refuse(requestID);
    else
        ::close(int(requestID));
}

void frmMain::MSNProxy1_popup(int, const QByteArray &message)
{
    m_forms.popup(message);
}

void frmMain::MSNProxy1_log(int, const QByteArray &message)
{
    // Line breaks go first so that a message stays on one log line, with the time in brackets
    // after it.
    QString line = QString::fromUtf8(ByteText::removeCrLf(message));
    line += QStringLiteral(" (");
    line += QString::fromUtf8(m_clock.timeText());
    line += QLatin1Char(')');
    m_forms.appendLog(line);
}

void frmMain::MSNProxy1_LostConnection(int index)
{
    const auto it = m_elements.find(index);
    if (it == m_elements.end())
        return;
    // Deleted on the next turn, or with the form when the program ends first.
    RelayElement *lost = it->second.release();
    // The pointer was released before this, since erasing an entry that still owns its element
    // would delete it at once.
    m_elements.erase(it);
    lost->setParent(this);
    lost->deleteLater();

    // Only the loss of the element that carries the sign-in ends the session; losing another one
    // leaves the shared state as it is.
    if (index == shared.serverID) {
        m_forms.setwindowcaption(m_forms.renameCaption());
        shared.loggedin = false;
        shared.serverID = 0;
        m_forms.changetraycaption("Project Quorvex");
    }
    // Sent last, so that a receiver finds the element gone from the map and the shared state
    // already reset.
    emit elementUnloaded(index);
}

void frmMain::mnuhelp_Click()
{
    m_forms.showHelp();
}

void frmMain::mnuoptions_Click()
{
    m_forms.showOptions();
}

void frmMain::mnunotes_Click()
{
    m_forms.showNotes();
}

void frmMain::mnulog_Click()
{
    m_forms.showLog();
}

void frmMain::mnuabout_Click()
{
    m_forms.showAbout();
}
