#include "EventSet.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The event set under the thread's real event loop, with waits that block: its descriptors and
// timers, Qt's socket notifiers beside them, nested loops and other threads.

namespace {

class Callback final : public EventSet::Watcher
{
public:
    explicit Callback(std::function<void(int)> ready) : m_ready(std::move(ready)) {}
    void ready(int fd, quint32) override { m_ready(fd); }

private:
    std::function<void(int)> m_ready;
};

struct Pipe
{
    int read = -1;
    int write = -1;

    Pipe() { open(); }
    ~Pipe() { close(); }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    // A new pipe in place of this one; its ends take the lowest numbers free.
    void open()
    {
        close();
        int ends[2];
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    void close()
    {
        closeRead();
        if (write >= 0)
            ::close(write);
        write = -1;
    }
    void closeRead()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void put() const { ASSERT_EQ(::write(write, "x", 1), 1); }
};

void drain(int fd)
{
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Runs loop until it is quit, or for a generous while; false when the while ran out.
bool run(QEventLoop &loop)
{
    bool expired = false;
    QTimer::singleShot(10000, &loop, [&] {
        expired = true;
        loop.quit();
    });
    loop.exec();
    return !expired;
}

bool onGlib()
{
    return QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib");
}

} // namespace

TEST(EventSetLoop, TheSetAndTheLoopsOwnDescriptorsWakeTheSameWaits)
{
    EventSet &set = EventSet::forThread();
    // On glib's loop the set is the loop's wait; elsewhere the loop watches the set.
    EXPECT_EQ(set.waitsForTheLoop(), onGlib());

    // Each side's handler wakes the other, so every wake-up is a wait for one of them alone.
    Pipe mine;
    Pipe loops;
    int setTurns = 0;
    int loopTurns = 0;
    QEventLoop loop;
    Callback watcher([&](int fd) {
        drain(fd);
        ++setTurns;
        loops.put();
    });
    ASSERT_TRUE(set.add(mine.read, EPOLLIN, &watcher));
    QSocketNotifier notifier(loops.read, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        drain(loops.read);
        if (++loopTurns == 100)
            loop.quit();
        else
            mine.put();
    });
    mine.put();
    EXPECT_TRUE(run(loop));
    set.remove(mine.read);
    EXPECT_EQ(setTurns, 100);
    EXPECT_EQ(loopTurns, 100);
}

// A handler frees a descriptor that the loop polls and a new file takes its number: where the
// handler runs, and what watches the new file.
enum class Replacer
{
    TheNotifiersOwnHandler,
    AQtTimer,
    ATimerOfTheSet,
    AnEntryOfTheSet,
};

enum class Taker
{
    ANotifier,
    AnEntryOfTheSet,
};

struct Reuse
{
    Replacer where;
    Taker taker;
};

class EventSetReuse : public testing::TestWithParam<Reuse>
{
};

TEST_P(EventSetReuse, TheNewFileOnAFreedNumberIsServed)
{
    EventSet &set = EventSet::forThread();
    QEventLoop loop;
    Pipe first;
    QSocketNotifier firstNotifier(first.read, QSocketNotifier::Read);
    Pipe second;
    second.close();
    std::unique_ptr<QSocketNotifier> secondNotifier;
    Callback secondWatcher([&](int fd) {
        drain(fd);
        loop.quit();
    });
    int number = -1;
    // What is watched next has the same number, for another file, already readable.
    const auto replace = [&] {
        firstNotifier.setEnabled(false);
        number = first.read;
        first.closeRead();
        second.open();
        if (GetParam().taker == Taker::ANotifier) {
            secondNotifier = std::make_unique<QSocketNotifier>(second.read, QSocketNotifier::Read);
            QObject::connect(secondNotifier.get(), &QSocketNotifier::activated, &loop,
                             [&] { loop.quit(); });
        } else {
            ASSERT_TRUE(set.add(second.read, EPOLLIN, &secondWatcher));
        }
        second.put();
    };
    Pipe trigger;
    Callback triggerWatcher([&](int fd) {
        drain(fd);
        replace();
    });
    EventTimer timer(set, replace);
    switch (GetParam().where) {
    case Replacer::TheNotifiersOwnHandler:
        QObject::connect(&firstNotifier, &QSocketNotifier::activated, &loop, replace);
        first.put();
        break;
    case Replacer::AQtTimer:
        QTimer::singleShot(5, &loop, replace);
        break;
    case Replacer::ATimerOfTheSet:
        timer.start(5);
        break;
    case Replacer::AnEntryOfTheSet:
        ASSERT_TRUE(set.add(trigger.read, EPOLLIN, &triggerWatcher));
        QTimer::singleShot(5, &loop, [&] { trigger.put(); });
        break;
    }
    EXPECT_TRUE(run(loop)) << "the new file was never reported";
    EXPECT_EQ(second.read, number) << "the new file did not take the freed number";
    set.remove(trigger.read);
    set.remove(second.read);
}

std::vector<Reuse> everyReuse()
{
    std::vector<Reuse> all;
    for (const Replacer where : {Replacer::TheNotifiersOwnHandler, Replacer::AQtTimer,
                                 Replacer::ATimerOfTheSet, Replacer::AnEntryOfTheSet})
        for (const Taker taker : {Taker::ANotifier, Taker::AnEntryOfTheSet})
            all.push_back({where, taker});
    return all;
}

std::string reuseName(const testing::TestParamInfo<Reuse> &info)
{
    static const char *const where[] = {"TheNotifiersOwnHandler", "AQtTimer", "ATimerOfTheSet",
                                        "AnEntryOfTheSet"};
    static const char *const taker[] = {"ANotifier", "AnEntryOfTheSet"};
    return std::string(where[int(info.param.where)]) + "Then" + taker[int(info.param.taker)];
}

INSTANTIATE_TEST_SUITE_P(Handlers, EventSetReuse, testing::ValuesIn(everyReuse()), reuseName);

TEST(EventSetLoop, ReadAndWriteNotifiersOnOneDescriptorBothFire)
{
    EventSet::forThread();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    QEventLoop loop;
    QSocketNotifier reading(pair[0], QSocketNotifier::Read);
    QSocketNotifier writing(pair[0], QSocketNotifier::Write);
    bool wrote = false;
    QObject::connect(&writing, &QSocketNotifier::activated, &loop, [&] {
        writing.setEnabled(false);
        wrote = true;
        ASSERT_EQ(::write(pair[1], "x", 1), 1);
    });
    QObject::connect(&reading, &QSocketNotifier::activated, &loop, [&] {
        drain(pair[0]);
        loop.quit();
    });
    EXPECT_TRUE(run(loop));
    EXPECT_TRUE(wrote);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(EventSetLoop, AHandlersNestedLoopServesTheSetAndWhatItRemovesStaysQuiet)
{
    EventSet &set = EventSet::forThread();
    // Two entries ready in one batch: whichever runs first removes the other and runs a nested
    // loop, in which a third entry and a timer are served.
    Pipe pair[2];
    Pipe third;
    int calls[2] = {0, 0};
    bool thirdServed = false;
    bool timerFired = false;
    QEventLoop outer;
    QEventLoop nested;
    EventTimer timer(set, [&] {
        timerFired = true;
        if (thirdServed)
            nested.quit();
    });
    Callback thirdWatcher([&](int fd) {
        drain(fd);
        thirdServed = true;
        if (timerFired)
            nested.quit();
    });
    Callback watcher([&](int fd) {
        const int self = fd == pair[0].read ? 0 : 1;
        ++calls[self];
        drain(fd);
        Pipe &other = pair[1 - self];
        set.remove(other.read);
        other.closeRead();
        ASSERT_TRUE(set.add(third.read, EPOLLIN, &thirdWatcher));
        third.put();
        timer.start(10);
        EXPECT_TRUE(run(nested));
        outer.quit();
    });
    for (Pipe &pipe : pair) {
        ASSERT_TRUE(set.add(pipe.read, EPOLLIN, &watcher));
        pipe.put();
    }
    EXPECT_TRUE(run(outer));
    EXPECT_TRUE(thirdServed);
    EXPECT_TRUE(timerFired);
    EXPECT_EQ(calls[0] + calls[1], 1) << "a removed entry was still handed its event";
    set.remove(third.read);
    for (Pipe &pipe : pair)
        set.remove(pipe.read);
}

TEST(EventSetLoop, ANestedLoopInAQtHandlerServesTheSet)
{
    // As a message box's exec() opened from a click: the set goes on while it is open.
    EventSet &set = EventSet::forThread();
    QEventLoop outer;
    Pipe pipe;
    bool served = false;
    Callback watcher([&](int fd) {
        drain(fd);
        served = true;
    });
    ASSERT_TRUE(set.add(pipe.read, EPOLLIN, &watcher));
    bool closedInTime = false;
    QTimer::singleShot(1, &outer, [&] {
        QEventLoop box;
        EventTimer close(set, [&] {
            if (served)
                box.quit();
        });
        QTimer::singleShot(5, &box, [&] {
            pipe.put();
            close.start(5);
        });
        closedInTime = run(box);
        outer.quit();
    });
    EXPECT_TRUE(run(outer));
    EXPECT_TRUE(closedInTime);
    EXPECT_TRUE(served);
    set.remove(pipe.read);
}

TEST(EventSetLoop, TimersFireInTheOrderOfTheirDeadlinesWhileTheLoopWaits)
{
    EventSet &set = EventSet::forThread();
    QEventLoop loop;
    std::vector<int> fired;
    int repeats = 0;
    // The loop ends once every timer has fired, however late the machine lets them; a stopped
    // timer that fired anyway would come before the last of them.
    const auto done = [&] {
        if (fired.size() == 3 && repeats == 3)
            loop.quit();
    };
    std::vector<std::unique_ptr<EventTimer>> timers;
    for (const int ms : {30, 10, 20})
        timers.push_back(std::make_unique<EventTimer>(set, [&, ms] {
            fired.push_back(ms);
            done();
        }));
    EventTimer stopped(set, [&] { fired.push_back(-1); });
    EventTimer again(set, [&] {
        // Started again from its own handler.
        if (++repeats < 3)
            again.start(5);
        done();
    });
    timers[0]->start(30);
    timers[1]->start(10);
    timers[2]->start(20);
    stopped.start(15);
    stopped.stop();
    again.start(5);
    EXPECT_TRUE(run(loop));
    EXPECT_EQ(fired, (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(repeats, 3);
}

TEST(EventSetLoop, AnotherSetOnTheSameThreadIsServedToo)
{
    // The thread's first set is the loop's wait; this one is a descriptor of the loop's.
    EventSet::forThread();
    EventSet other;
    EXPECT_FALSE(other.waitsForTheLoop()) << "a thread's loop has one wait";
    QEventLoop loop;
    Pipe pipe;
    Callback watcher([&](int fd) {
        drain(fd);
        loop.quit();
    });
    ASSERT_TRUE(other.add(pipe.read, EPOLLIN, &watcher));
    bool fired = false;
    EventTimer timer(other, [&] { fired = true; });
    timer.start(1);
    QTimer::singleShot(20, &loop, [&] { pipe.put(); });
    EXPECT_TRUE(run(loop));
    EXPECT_TRUE(fired);
    other.remove(pipe.read);
}

TEST(EventSetLoop, ASetOnAnotherThreadRunsOnThatThreadsLoop)
{
    bool waits = false;
    bool served = false;
    bool timed = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        // The first set of the thread: the wait of that thread's loop, not of the main one's.
        EventSet set;
        waits = set.waitsForTheLoop();
        QEventLoop loop;
        Pipe pipe;
        Callback watcher([&](int fd) {
            drain(fd);
            served = true;
            if (timed)
                loop.quit();
        });
        if (!set.add(pipe.read, EPOLLIN, &watcher))
            return;
        EventTimer timer(set, [&] {
            timed = true;
            pipe.put();
        });
        timer.start(5);
        run(loop);
        set.remove(pipe.read);
    }));
    thread->start();
    ASSERT_TRUE(thread->wait(20000));
    EXPECT_EQ(waits, onGlib());
    EXPECT_TRUE(timed);
    EXPECT_TRUE(served);
}
