/*
 * Drives frmMain with fake forms, a fixed clock and a listener on a port chosen by the system.
 * Form_Load runs the start-up steps and listens; a local connection then makes the form ask the
 * factory for a RelayElement, give it the next index and pass it the descriptor. FakeElement
 * closes the descriptor and lets a test raise the element's signals by hand, and the effects are
 * read from FakeForms and form.shared. Connections are handled only while the event loop runs, so
 * tests wait with waitUntil, and one relies on the loop standing still.
 */
#include "frmMain.h"
#include "Clock.h"
#include "FakeForms.h"
#include "LogCapture.h"
#include "MemorySettingsStore.h"
#include "OtherUser.h"
#include "Wait.h"

#include "FixedClock.h"
#include "LoopbackListener.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class FakeElement : public RelayElement
{
public:
    void Connect(qintptr requestID) override
    {
        descriptor = requestID;
        ::close(int(requestID));
    }
    void Refuse(qintptr requestID) override { ::close(int(requestID)); }
    void SetFormID(int id) override { formID = id; }
    bool ChangeNick(const QByteArray &line) override
    {
        nicks << line;
        return true;
    }

    void lose() { emit LostConnection(); }
    void say(const QByteArray &text) { emit popup(text); }
    void note(const QByteArray &text) { emit log(text); }

    qintptr descriptor = -1;
    int formID = 0;
    QList<QByteArray> nicks;
};

class frmMainTest : public testing::Test
{
protected:
    frmMainTest()
        : clock(QDateTime(QDate(2026, 12, 19), QTime(14, 5, 9))),
          form(
              settings, clock, forms,
              [this]() -> std::unique_ptr<RelayElement> {
                  auto element = std::make_unique<FakeElement>();
                  // The form owns the element it gets; created keeps a plain pointer, which must
                  // not be used once the element is gone.
                  created.append(element.get());
                  return element;
              },
              0)
    {
        // A stored value marks a run that is not the first; tests of the first run set it back to
        // empty.
        settings.setOption("useristyping", "False");
    }

    // A connection request on the listener, as the client's connect makes it.
    void request()
    {
        // The count is compared with its earlier value, so request works however many connections
        // came before. It needs Form_Load to have opened the listener.
        const int before = form.proxycount();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, listenerPort());
        ASSERT_TRUE(waitUntil([&] { return form.proxycount() > before; }));
    }

    quint16 listenerPort() const { return form.listenPort(); }

    MemorySettingsStore settings;
    FixedClock clock;
    FakeForms forms;
    QList<FakeElement *> created;
    // Declared last: its factory uses created and it is built on settings, clock and forms, so
    // they must exist before it and outlive it.
    frmMain form;
};

} // namespace

TEST_F(frmMainTest, StartUpStepsRunInOrder)
{
    ASSERT_EQ(form.Form_Load(), frmMain::LoadResult::Listening);
    EXPECT_EQ(forms.calls, QStringList({"showTray", "loadNotes", "loadTitle", "hideTitle"}));
    EXPECT_TRUE(form.listening());
    EXPECT_FALSE(form.shared.rancolorOn);
}

TEST_F(frmMainTest, FirstRunOpensTheOptionsWithTheFlagSet)
{
    settings.setOption("useristyping", "");
    ASSERT_EQ(form.Form_Load(), frmMain::LoadResult::Listening);
    EXPECT_TRUE(forms.restartMessenger);
    // The first four calls are the ordinary start-up steps.
    EXPECT_EQ(forms.calls.mid(4), QStringList({"setRestartMessenger", "showOptions"}));
}

TEST_F(frmMainTest, LowerCaseTrueIsNoFirstRun)
{
    settings.setOption("useristyping", "true");
    form.Form_Load();
    EXPECT_FALSE(forms.calls.contains(QStringLiteral("showOptions")));
}

TEST_F(frmMainTest, APortTakenEndsTheProgram)
{
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    // The factory may return null, since this form never gets to accept a connection.
    frmMain second(
        settings, clock, forms, [] { return nullptr; }, other.serverPort());
    settings.setOption("useristyping", "");
    const LogCapture log;
    EXPECT_EQ(second.Form_Load(), frmMain::LoadResult::DuplicateInstance);
    EXPECT_EQ(LogCapture::of("quorvex.listener"),
              QStringList({QStringLiteral("cannot listen on 127.0.0.1:%1 (%2): Please do not run "
                                          "multiple instances of Project Quorvex.")
                               .arg(other.serverPort())
                               .arg(QString::fromLocal8Bit(std::strerror(EADDRINUSE)))}));
    EXPECT_EQ(forms.criticals,
              QStringList({"Please do not run multiple instances of Project Quorvex."}));
    // The start-up steps come before the attempt to listen, so they still show in calls; the first
    // run, though due, is not reached.
    EXPECT_EQ(forms.calls.mid(4), QStringList({"unloadTray", "endProgram"}));
    EXPECT_FALSE(forms.restartMessenger);
}

TEST_F(frmMainTest, AnyOtherListenFailureIsShownAndSkipsTheFirstRun)
{
    // A privileged port refused to an ordinary user; root is refused the same way here.
    frmMain other(
        settings, clock, forms, [] { return nullptr; }, 1);
    // The step returns a negative error number, whose text must show in both the log and the
    // message box.
    other.setListenStep([](quint16) { return -EACCES; });
    settings.setOption("useristyping", "");
    const LogCapture log;
    EXPECT_EQ(other.Form_Load(), frmMain::LoadResult::Failed);
    EXPECT_EQ(LogCapture::of("quorvex.listener"),
              QStringList({QStringLiteral("cannot listen on 127.0.0.1:1 (%1): the program runs on "
                                          "without it")
                               .arg(QString::fromLocal8Bit(std::strerror(EACCES)))}));
    ASSERT_EQ(forms.criticals.size(), 1);
    EXPECT_EQ(forms.criticals[0],
              QStringLiteral("Error: ") + QString::fromLocal8Bit(std::strerror(EACCES)));
    EXPECT_FALSE(forms.calls.contains(QStringLiteral("showOptions")));
    EXPECT_FALSE(forms.restartMessenger);
    EXPECT_FALSE(forms.ended);
    EXPECT_FALSE(other.listening());
}

TEST_F(frmMainTest, OnlyTheUsersOwnConnectionsAreServed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a connection as another user needs root";
    form.Form_Load();
    using OtherUser::Outcome;
    struct Case
    {
        const char *name;
        bool otherUser;
        bool served;
    };
    for (const Case c :
         {Case{"another user's", true, false}, Case{"the user's own", false, true}}) {
        const int before = form.proxycount();
        // Both outcomes are Closed, as the form closes a refused connection and FakeElement a
        // served one. Only proxycount tells the two apart.
        EXPECT_EQ(
            OtherUser::outcomeOf(OtherUser::startClient(c.otherUser, form.listenPort(), 1000)),
            Outcome::Closed)
            << c.name;
        EXPECT_EQ(form.proxycount(), before + (c.served ? 1 : 0)) << c.name;
    }
}

// Whether /proc/net/tcp lists a client of the port as no program's socket, owned by root: what
// the kernel makes of a client's end once it has closed and no program holds it.
bool aGoneClientIsListedUnderRoot(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // A row for the client's end has the listener's port as its remote one, so field 2 is matched
    // by its ending: port 1090 would end in :0442. Field 7 is the owner's user id and field 9 the
    // inode, which is 0 once no program holds the socket.
    const QByteArray server = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields[2].endsWith(server) && fields[7] == "0" && fields[9] == "0")
            return true;
    }
    return false;
}

TEST_F(frmMainTest, AClientThatIsGoneBeforeItsCheckIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a connection as another user needs root";
    form.Form_Load();
    // The request waits in the listener's queue while the event loop does not run, until the
    // kernel lists the client's end under root.
    const pid_t client = OtherUser::startClient(true, form.listenPort(), 0);
    int status = -1;
    ASSERT_EQ(::waitpid(client, &status, 0), client);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == int(OtherUser::Outcome::Closed));
    const QDeadlineTimer deadline(20000);
    // Sleeping instead of calling waitUntil keeps the event loop still; otherwise the form could
    // check the client before the kernel lists it under root.
    while (!aGoneClientIsListedUnderRoot(form.listenPort()) && !deadline.hasExpired())
        QThread::msleep(10);
    ASSERT_TRUE(aGoneClientIsListedUnderRoot(form.listenPort()));

    // A connection of the user's own, queued behind it, is handled after it: once the element
    // has taken it (and closed it), the first one has had its turn.
    QTcpSocket own;
    own.connectToHost(QHostAddress::LocalHost, listenerPort());
    // This needs no accept: the kernel completes the connection while it sits in the queue behind
    // the first one.
    ASSERT_TRUE(own.waitForConnected(5000));
    ASSERT_TRUE(waitUntil([&] { return own.state() == QAbstractSocket::UnconnectedState; }));
    // The one is the user's own connection. The test runs as root, so a count of two would mean
    // the gone client was taken for the user's.
    EXPECT_EQ(form.proxycount(), 1);
}

TEST_F(frmMainTest, AConnectionWhoseOwnerCannotBeToldIsRefused)
{
    int pair[2];
    // A Unix socket pair has no TCP addresses by which an owner could be found, so sameUser must
    // answer false.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_FALSE(LoopbackListener::sameUser(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);

    // The second half replaces the check itself, so that even the user's own connection is
    // refused: closed, and not counted.
    form.setPeerCheck([](int) { return false; });
    form.Form_Load();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listenerPort());
    ASSERT_TRUE(client.waitForConnected(3000));
    EXPECT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(form.proxycount(), 0);
}

TEST_F(frmMainTest, IndexesGrowAndAreNeverReused)
{
    form.Form_Load();
    request();
    request();
    request();
    ASSERT_EQ(created.size(), 3);
    EXPECT_EQ(created[0]->formID, 1);
    EXPECT_EQ(created[2]->formID, 3);
    EXPECT_GE(created[1]->descriptor, 0);

    // Losing 2 of 1, 2 and 3 frees no index: the next element gets 4, and the form holds three
    // again.
    created[1]->lose();
    ASSERT_TRUE(waitUntil([&] { return form.element(2) == nullptr; }));
    request();
    EXPECT_EQ(created.last()->formID, 4);
    EXPECT_EQ(form.elementCount(), 3);
}

TEST_F(frmMainTest, LogLinesLoseTheirCrLfAndGetTheTime)
{
    form.Form_Load();
    request();
    created[0]->note("bob@example.com\r\n is now offline.");
    // Only the pair of CR and LF is removed; a lone LF stays.
    created[0]->note("a\nb");
    ASSERT_EQ(forms.logLines.size(), 2);
    const QString time = QString::fromUtf8(clock.timeText());
    EXPECT_EQ(forms.logLines[0], QStringLiteral("bob@example.com is now offline. (") + time + ")");
    EXPECT_EQ(forms.logLines[1], QStringLiteral("a\nb (") + time + ")");
}

TEST_F(frmMainTest, PopupsPassAsTheyAre)
{
    form.Form_Load();
    request();
    created[0]->say("Changed Nick Name To:\r\nAnn");
    EXPECT_EQ(forms.popups, QList<QByteArray>({"Changed Nick Name To:\r\nAnn"}));
}

TEST_F(frmMainTest, LosingTheSignInEndsTheSignedInState)
{
    const QList<bool> renaming = {true, false};
    // Both rounds use one form, and only the first calls Form_Load. The newest element's index
    // equals proxycount, which makes it the signed-in one.
    for (bool on : renaming) {
        forms.renameOn = on;
        forms.renameText = "My Caption";
        forms.windowCaptions.clear();
        forms.trayCaptions.clear();
        if (!form.listening())
            form.Form_Load();
        request();
        const int index = form.proxycount();
        form.shared.serverID = index;
        form.shared.loggedin = true;
        created.last()->lose();
        ASSERT_TRUE(waitUntil([&] { return form.element(index) == nullptr; }));
        // With renaming on the caption is the user's text, otherwise the default one, and it is
        // set exactly once per loss.
        EXPECT_EQ(forms.windowCaptions, QList<QByteArray>({on ? "My Caption" : "MSN Messenger"}));
        EXPECT_EQ(forms.trayCaptions, QList<QByteArray>({"Project Quorvex"}));
        EXPECT_FALSE(form.shared.loggedin);
        EXPECT_EQ(form.shared.serverID, 0);
    }
}

TEST_F(frmMainTest, LosingAConversationLeavesTheSignInAlone)
{
    form.Form_Load();
    request();
    request();
    // The first element is the signed-in one, so losing the second must touch neither the shared
    // state nor a caption.
    form.shared.serverID = 1;
    form.shared.loggedin = true;
    created[1]->lose();
    ASSERT_TRUE(waitUntil([&] { return form.element(2) == nullptr; }));
    EXPECT_TRUE(form.shared.loggedin);
    EXPECT_EQ(form.shared.serverID, 1);
    EXPECT_TRUE(forms.windowCaptions.isEmpty());
    EXPECT_TRUE(forms.trayCaptions.isEmpty());
}

TEST_F(frmMainTest, TheMenuListsItsItemsAndOpensTheirWindows)
{
    QStringList captions;
    for (const frmMain::MenuItem &item : form.mnupopup()) {
        captions << item.caption;
        // Separators have no handler and are skipped, so the seven items give five calls.
        if (item.handler)
            item.handler();
    }
    EXPECT_EQ(captions, QStringList({"&Help...", "&Options...", "-", "&Notes...", "&Log...", "-",
                                     "&About..."}));
    EXPECT_EQ(forms.calls,
              QStringList({"showHelp", "showOptions", "showNotes", "showLog", "showAbout"}));
}
