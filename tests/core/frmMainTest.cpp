#include "frmMain.h"
#include "Clock.h"
#include "FakeForms.h"
#include "MemorySettingsStore.h"
#include "Wait.h"

#include "FixedClock.h"
#include "LoopbackListener.h"

#include <QTcpServer>
#include <QTcpSocket>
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
                  created.append(element.get());
                  return element;
              },
              0)
    {
        settings.setOption("useristyping", "False");
    }

    // A connection request on the listener, as the client's connect makes it.
    void request()
    {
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
    frmMain second(
        settings, clock, forms, [] { return nullptr; }, other.serverPort());
    settings.setOption("useristyping", "");
    EXPECT_EQ(second.Form_Load(), frmMain::LoadResult::DuplicateInstance);
    EXPECT_EQ(forms.criticals,
              QStringList({"Please do not run multiple instances of Project Quorvex."}));
    EXPECT_EQ(forms.calls.mid(4), QStringList({"unloadTray", "endProgram"}));
    EXPECT_FALSE(forms.restartMessenger);
}

TEST_F(frmMainTest, AnyOtherListenFailureIsShownAndSkipsTheFirstRun)
{
    // A privileged port refused to an ordinary user; root is refused the same way here.
    frmMain other(
        settings, clock, forms, [] { return nullptr; }, 1);
    other.setListenStep([](quint16) { return -EACCES; });
    settings.setOption("useristyping", "");
    EXPECT_EQ(other.Form_Load(), frmMain::LoadResult::Failed);
    ASSERT_EQ(forms.criticals.size(), 1);
    EXPECT_EQ(forms.criticals[0],
              QStringLiteral("Error: ") + QString::fromLocal8Bit(std::strerror(EACCES)));
    EXPECT_FALSE(forms.calls.contains(QStringLiteral("showOptions")));
    EXPECT_FALSE(forms.restartMessenger);
    EXPECT_FALSE(forms.ended);
    EXPECT_FALSE(other.listening());
}

// Connects to port as the given user from a child process and reports what the connection
// gave: 0 closed with no byte, 1 some bytes, 2 still open after a second, 3 no connection.
int connectAs(uid_t uid, quint16 port)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(uid) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(3);
        // A request such a client would send; an owner check must not depend on it.
        const char request[] = {4, 1, 0x07, 0x47, 127, 0, 0, 1, 0};
        if (::write(fd, request, sizeof request) < 0)
            ::_exit(0);
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 1000) != 1)
            ::_exit(2);
        char byte;
        ::_exit(::read(fd, &byte, 1) > 0 ? 1 : 0);
    }
    int status = -1;
    waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 5000);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(frmMainTest, OnlyTheUsersOwnConnectionsAreServed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a connection as another user needs root";
    form.Form_Load();
    struct Case
    {
        uid_t uid;
        bool served;
    };
    for (const Case c : {Case{65534, false}, Case{geteuid(), true}}) {
        const int before = form.proxycount();
        const int outcome = connectAs(c.uid, form.listenPort());
        EXPECT_EQ(outcome, 0) << c.uid;
        waitUntil([] { return false; }, 50);
        EXPECT_EQ(form.proxycount(), before + (c.served ? 1 : 0)) << c.uid;
    }
}

TEST_F(frmMainTest, AConnectionWhoseOwnerCannotBeToldIsRefused)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_FALSE(LoopbackListener::sameUser(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);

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
        if (item.handler)
            item.handler();
    }
    EXPECT_EQ(captions, QStringList({"&Help...", "&Options...", "-", "&Notes...", "&Log...", "-",
                                     "&About..."}));
    EXPECT_EQ(forms.calls,
              QStringList({"showHelp", "showOptions", "showNotes", "showLog", "showAbout"}));
}
