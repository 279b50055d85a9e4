/*
 * The whole application runs here against a fake platform, settings in memory, a fixed clock and a
 * temporary folder. The tests drive it from each side it can be reached from: its own calls, the
 * tray menu, commands typed in a conversation through the relay, and signals. They then look at
 * the windows, captions, notes file and sockets that result. Options and files that start-up reads
 * have to be in place before start() is called.
 */
#include "Application.h"
#include "Clock.h"
#include "Conversation.h"
#include "FakePlatform.h"
#include "FixedClock.h"
#include "LoopbackAddress.h"
#include "MemorySettingsStore.h"
#include "Wait.h"
#include "clspopups.h"
#include "frmTitle.h"
#include "frmTray.h"
#include "frmlog.h"
#include "frmnotes.h"
#include "frmpopup.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The application is built from the folder, settings, clock and fakes, so it is declared last:
// members are built in order and destroyed in reverse, and it must go before what it uses.
class ApplicationTest : public testing::Test
{
protected:
    ApplicationTest()
        : clock(QDateTime(QDate(2026, 12, 19), QTime(10, 0))),
          application(settings, clock, fakes.platform(), folder.path(), 0)
    {
        settings.setOption("useristyping", "False");
        // Gives the fake desktop a Messenger window with handle 5; the tests read its caption back
        // as captions[5].
        fakes.windows.windows["msnmsblclass"] = 5;
    }

    QString notesFile() const { return folder.filePath(QStringLiteral("notes.qvx")); }

    QTemporaryDir folder;
    MemorySettingsStore settings;
    FixedClock clock;
    FakePlatform fakes;
    Application application;
};

} // namespace

TEST_F(ApplicationTest, StartUpBringsUpTheTrayTheNotesAndTheRenamer)
{
    // Written before start(), which loads it. The line end separates notes and is no part of one,
    // so a single note is expected.
    QFile file(notesFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("from the last run\r\n");
    file.close();
    settings.setOption("windowrename", "1");
    settings.setOption("windowrenamecaption", "Renamed");

    ASSERT_TRUE(application.start());
    ASSERT_NE(application.trayForm(), nullptr);
    EXPECT_TRUE(application.trayForm()->icon().isVisible());
    EXPECT_EQ(application.trayForm()->tip(), QStringLiteral("Project Quorvex"));
    EXPECT_EQ(application.notesForm().notes(), QStringList({"from the last run"}));
    EXPECT_FALSE(application.notesForm().isVisible());
    EXPECT_FALSE(application.titleForm().isVisible());
    // With the rename option on, start-up alone has to rename the window; no further call is made.
    EXPECT_EQ(fakes.windows.captions[5], "Renamed");
    EXPECT_EQ(application.renameCaption(), "Renamed");

    application.unloadTray();
    EXPECT_EQ(application.trayForm(), nullptr);
}

TEST_F(ApplicationTest, TheTrayMenuOpensTheWindows)
{
    ASSERT_TRUE(application.start());
    QMenu *menu = application.trayForm()->menu();
    for (QAction *action : menu->actions()) {
        // Picked by object name, so the test does not depend on the menu's wording or order, and
        // no other item is triggered.
        if (action->objectName() == QLatin1String("mnunotes") ||
            action->objectName() == QLatin1String("mnulog"))
            action->trigger();
    }
    EXPECT_TRUE(application.notesForm().isVisible());
    EXPECT_TRUE(application.logForm().isVisible());
}

TEST_F(ApplicationTest, RelayEventsReachTheirWindows)
{
    ASSERT_TRUE(application.start());
    application.popup("Ann has just signed in.");
    ASSERT_NE(application.popups().slot(0), nullptr);
    EXPECT_TRUE(application.popups().slot(0)->isVisible());
    EXPECT_EQ(application.popups().slot(0)->Label1()->text(),
              QStringLiteral("Ann has just signed in."));

    // A log line is added while the log window stays closed.
    application.appendLog(QStringLiteral("ann@example.com has signed out. (10:00:00)"));
    ASSERT_EQ(application.logForm().List1()->count(), 1);
    EXPECT_FALSE(application.logForm().isVisible());

    application.appendNote("buy milk");
    ASSERT_TRUE(application.savenotes());
    QFile file(notesFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "buy milk\r\n");
    file.close();
    ASSERT_TRUE(QFile::remove(notesFile()));
    // A folder standing where the file belongs makes the write fail whatever rights the test runs
    // with, which removing write permission would not do for the superuser.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("notes.qvx")));
    EXPECT_FALSE(application.savenotes()) << "the relay learns of a failed save";

    // The progress text goes to both the window caption and the tray tip, so both places are
    // switched on along with the progress itself.
    settings.setOption("progress", "1");
    settings.setOption("messengerwindow", "1");
    settings.setOption("trayicon", "1");
    application.changetraycaption("VER");
    EXPECT_EQ(fakes.windows.captions[5], "Suggested signin progress: 5%");
    EXPECT_TRUE(application.trayForm()->tip().startsWith(QStringLiteral("Processing version")));
    // The rename option is not set in this test, so the caption to return to after the progress
    // text is the plain one.
    application.setwindowcaption(application.renameCaption());
    EXPECT_EQ(fakes.windows.captions[5], "MSN Messenger");
}

TEST_F(ApplicationTest, ConversationCommandsReachTheWindows)
{
    ASSERT_TRUE(application.start());
    Conversation conversation(application.main().listenPort());
    ASSERT_TRUE(conversation.connected());
    // The server gets a typing notification in place of each command.
    const auto say = [&](int trid, const QByteArray &body) {
        EXPECT_TRUE(conversation.say(trid, body).contains("TypingUserx"));
    };
    say(3, "!note call Ann\r\nat noon");
    EXPECT_EQ(application.notesForm().notes(), QStringList({"call Ann\r\nat noon"}));
    QFile file(notesFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The window keeps the note's line break, but a line end in the file would split the note in
    // two at the next start. It is therefore saved on one line, with 55 blanks between "call Ann"
    // and "at noon".
    EXPECT_EQ(file.readAll(), "call Ann" + QByteArray(55, ' ') + "at noon\r\n");
    ASSERT_NE(application.popups().slot(0), nullptr);
    EXPECT_EQ(application.popups().slot(0)->Label1()->text(), QStringLiteral("Note added."));

    say(4, "!notes");
    EXPECT_TRUE(application.notesForm().isVisible());
}

namespace {

// A plain client through the relay on port to a server that only listens; -1 when not granted.
int connectThrough(quint16 port, quint16 serverPort)
{
    // The socket does not block, so connect may return before the connection stands; its result is
    // ignored and the loop below finds out by trying.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopbackAddress(port);
    ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const QByteArray request = socks4Request(serverPort);
    QByteArray reply;
    // A send on a socket not yet connected fails, so the request is tried again on each pass until
    // the first reply byte is in. The reply may come in pieces and is gathered until it has its
    // eight bytes.
    const bool granted = waitUntil([&] {
        if (reply.isEmpty())
            ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        char buffer[8];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            reply.append(buffer, n);
        return reply.size() >= 8;
    });
    // Byte 1 of the reply is the result, and 90 means granted.
    if (!granted || reply.at(1) != char(90)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST_F(ApplicationTest, AnEndingSignalEndsTheProgramAsForceexitDoesAndResetsEveryConnection)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // The server never calls accept: the kernel completes connections for a listening socket by
    // itself, which is enough for the relay to connect and grant the request.
    ASSERT_EQ(::listen(server, 8), 0);
    // Bound to port 0, the socket was given a free port by the system; this reads which one.
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const quint16 serverPort = ntohs(address.sin_port);

    // A signal ends its application for good, so each gets a fresh one, with a client connected
    // before the signal is raised.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        auto running =
            std::make_unique<Application>(settings, clock, fakes.platform(), folder.path(), 0);
        ASSERT_TRUE(running->start());
        const int client = connectThrough(running->main().listenPort(), serverPort);
        ASSERT_GE(client, 0) << signal;
        ASSERT_NE(running->trayForm(), nullptr);

        ASSERT_EQ(::raise(signal), 0);
        // The end is awaited, since raise returning does not yet mean that the application has
        // acted on the signal.
        EXPECT_TRUE(waitUntil([&] { return running->ended(); })) << signal;
        EXPECT_EQ(running->trayForm(), nullptr) << signal;
        running.reset();

        ssize_t n = -1;
        int error = 0;
        // EAGAIN only means nothing has arrived yet. An orderly close would give 0 and stop the
        // wait too, but then fails the checks below, which demand a reset. The error is copied at
        // once because later calls may change errno.
        waitUntil([&] {
            char byte;
            n = ::recv(client, &byte, 1, 0);
            error = errno;
            return n >= 0 || error != EAGAIN;
        });
        EXPECT_EQ(n, -1) << signal;
        EXPECT_EQ(error, ECONNRESET) << signal;
        ::close(client);
    }
    ::close(server);
}
