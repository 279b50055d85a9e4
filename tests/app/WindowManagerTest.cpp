#include "Application.h"
#include "Clock.h"
#include "Conversation.h"
#include "FakePlatform.h"
#include "MemorySettingsStore.h"
#include "frmabout.h"
#include "frmhelp.h"
#include "frmlog.h"
#include "frmnotes.h"
#include "frmoptions.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
// After gtest, whose names Xlib's macros would clash with.
#include "WindowManager.h"

namespace {

using State = WindowManager::State;

class WindowManagerTest : public testing::Test
{
protected:
    WindowManagerTest()
        : clock(QDateTime(QDate(2026, 12, 19), QTime(10, 0))),
          application(settings, clock, fakes.platform(), programFolder(), 0)
    {
        settings.setOption("useristyping", "False");
    }

    // A folder of its own for the notes file, with the program's artwork.
    QString programFolder()
    {
        QFile::link(QStringLiteral(QUORVEX_BIN_DIR "/media"), folder.filePath("media"));
        return folder.path();
    }

    void SetUp() override
    {
        if (!manager.running())
            GTEST_SKIP() << "openbox is not installed or did not start";
        ASSERT_TRUE(application.start());
    }

    // The window comes up framed and mapped, then the window manager minimises it.
    void minimise(QWidget *window)
    {
        ASSERT_TRUE(waitUntil([&] {
            return manager.state(window->winId()) == State::Normal &&
                   !manager.frameExtents(window->winId()).isNull();
        }));
        // A request that comes while the window manager is still placing the window is lost.
        bool iconic = false;
        for (int attempt = 0; attempt < 10 && !iconic; ++attempt) {
            manager.iconify(window->winId());
            iconic =
                waitUntil([&] { return manager.state(window->winId()) == State::Iconic; }, 500);
        }
        ASSERT_TRUE(iconic);
        ASSERT_TRUE(waitUntil([&] { return window->isMinimized(); }));
    }

    QTemporaryDir folder;
    MemorySettingsStore settings;
    FixedClock clock;
    FakePlatform fakes;
    WindowManager manager;
    Application application;
};

} // namespace

TEST_F(WindowManagerTest, ShowingAMinimisedWindowRestoresTheSameWindow)
{
    struct Case
    {
        const char *name;
        std::function<void()> show;
        std::function<QWidget *()> window;
    };
    const QList<Case> cases = {
        {"help", [&] { application.showHelp(); }, [&] { return application.help(); }},
        {"about", [&] { application.showAbout(); }, [&] { return application.about(); }},
        {"options", [&] { application.showOptions(); }, [&] { return application.options(); }},
        {"notes", [&] { application.showNotes(); }, [&] { return &application.notesForm(); }},
        {"log", [&] { application.showLog(); }, [&] { return &application.logForm(); }},
    };
    for (const Case &window : cases) {
        SCOPED_TRACE(window.name);
        window.show();
        QPointer<QWidget> first = window.window();
        ASSERT_TRUE(first);
        minimise(first);
        // Minimised, it is still the open window: showing it again makes no second one.
        EXPECT_EQ(window.window(), first);

        window.show();
        EXPECT_EQ(window.window(), first);
        EXPECT_TRUE(waitUntil([&] { return manager.state(first->winId()) == State::Normal; }));
        EXPECT_FALSE(first->isMinimized());
        EXPECT_TRUE(first->isVisible());
        first->hide();
    }
}

TEST_F(WindowManagerTest, TheNotesCommandRestoresAMinimisedNotesWindow)
{
    Conversation conversation(application.main().listenPort());
    ASSERT_TRUE(conversation.connected());
    frmnotes &notes = application.notesForm();
    EXPECT_TRUE(conversation.say(3, "!notes").contains("TypingUserx"));
    ASSERT_TRUE(notes.isVisible());
    minimise(&notes);

    EXPECT_TRUE(conversation.say(4, "!notes").contains("TypingUserx"));
    EXPECT_TRUE(waitUntil([&] { return manager.state(notes.winId()) == State::Normal; }));
    EXPECT_FALSE(notes.isMinimized());
}
