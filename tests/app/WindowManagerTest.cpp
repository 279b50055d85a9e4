/*
 * These tests run the application's windows under a real window manager, to check what a fake
 * desktop cannot show: minimising and restoring, icons, and which buttons and sizes a window gets.
 * The window manager acts in its own time, so nearly every check of its state first waits for it.
 * The fixture skips its tests when no window manager is running. Helpers minimise a window and
 * examine message boxes, which block their caller while open.
 */
#include "Application.h"
#include "Clock.h"
#include "Conversation.h"
#include "FakePlatform.h"
#include "FlashPlayer.h"
#include "MemorySettingsStore.h"
#include "frmabout.h"
#include "frmhelp.h"
#include "frmlog.h"
#include "frmnotes.h"
#include "frmoptions.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
// After gtest, whose names Xlib's macros would clash with.
#include "FixedClock.h"
#include "WindowManager.h"

namespace {

using State = WindowManager::State;

// The order of the members counts: programFolder() uses the folder while the application is being
// built, and the application, declared last, is destroyed while the window manager and fakes still
// exist.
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
        // On Unix this makes a symbolic link, so the artwork is found in the temporary folder
        // without being copied, and the notes file is written beside it rather than in the build
        // folder.
        QFile::link(QStringLiteral(QUORVEX_BIN_DIR "/media"), folder.filePath("media"));
        return folder.path();
    }

    void SetUp() override
    {
        // Checked before start(), so a machine without the window manager skips the test instead
        // of failing it.
        if (!manager.running())
            GTEST_SKIP() << "openbox is not installed or did not start";
        ASSERT_TRUE(application.start());
    }

    // The window comes up framed and active, then the window manager minimises it. Activation
    // waits for the window to be exposed and would undo a minimise that came before it.
    void minimise(QWidget *window)
    {
        ASSERT_TRUE(waitUntil([&] {
            return manager.state(window->winId()) == State::Normal &&
                   !manager.frameExtents(window->winId()).isNull() && window->isActiveWindow();
        }));
        manager.iconify(window->winId());
        // Two parties have to agree: the window manager marks the window as iconic, and the
        // toolkit learns of it later from an event. Tests rely on both, so both are awaited.
        ASSERT_TRUE(waitUntil([&] { return manager.state(window->winId()) == State::Iconic; }));
        ASSERT_TRUE(waitUntil([&] { return window->isMinimized(); }));
    }

    // Opens a message box of its own and one over a window, and gives what look makes of each
    // before it is dismissed.
    QStringList lookAtTheBoxes(const std::function<QString(QWidget *box)> &look)
    {
        QStringList seen;
        // The calls below return only once their box is closed, so the look has to be arranged
        // beforehand. The timer fires inside the box's own event loop, where the box can be
        // examined and then dismissed.
        const auto lookAtTheNext = [&] {
            QTimer::singleShot(0, [&] {
                QWidget *box = nullptr;
                waitUntil([&] { return (box = QApplication::activeModalWidget()) != nullptr; });
                // Without a box nothing is added, so the list comes out shorter than two and a
                // caller that compares it notices.
                if (!box)
                    return;
                seen << look(box);
                // Rejecting answers the log's question with a no, so the log is not cleared.
                static_cast<QMessageBox *>(box)->reject();
            });
        };
        lookAtTheNext();
        application.critical(QStringLiteral("Error: test"));
        lookAtTheNext();
        application.logForm().Command2_Click();
        return seen;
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
    // The windows are reached through functions because help, about and options may not exist
    // until they are shown; a pointer taken while this table is built could be null.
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
        // A QPointer turns null when its window is deleted. A window made anew would thus fail the
        // comparison even if it were given the same memory address.
        QPointer<QWidget> first = window.window();
        ASSERT_TRUE(first);
        minimise(first);
        // Minimised, it is still the open window: showing it again makes no second one.
        EXPECT_EQ(window.window(), first);

        window.show();
        EXPECT_EQ(window.window(), first);
        // The restored state is awaited from the window manager first; only then are the toolkit's
        // own flags looked at.
        EXPECT_TRUE(waitUntil([&] { return manager.state(first->winId()) == State::Normal; }));
        EXPECT_FALSE(first->isMinimized());
        EXPECT_TRUE(first->isVisible());
        first->hide();
    }
}

TEST_F(WindowManagerTest, AMinimisedWindowsMovieWaitsUntilTheWindowIsShownAgain)
{
    struct Case
    {
        const char *name;
        std::function<void()> show;
        std::function<QWidget *()> window;
        std::function<const FlashPlayer *()> movie;
    };
    // For the options window the movie watched is the banner of its general page.
    const QList<Case> cases = {
        {"about", [&] { application.showAbout(); }, [&] { return application.about(); },
         [&] { return application.about()->ShockwaveFlash1(); }},
        {"options", [&] { application.showOptions(); }, [&] { return application.options(); },
         [&] { return application.options()->banner(QStringLiteral("generaloptions")); }},
    };
    for (const Case &window : cases) {
        SCOPED_TRACE(window.name);
        window.show();
        QPointer<QWidget> shown = window.window();
        ASSERT_TRUE(shown);
        const FlashPlayer *movie = window.movie();
        EXPECT_TRUE(movie->isAdvancing());
        minimise(shown);
        // The movie stops only after the window has learned that it was minimised, so this is
        // awaited, not tested at once.
        EXPECT_TRUE(waitUntil([&] { return !movie->isAdvancing(); }));

        window.show();
        EXPECT_TRUE(waitUntil([&] { return movie->isAdvancing(); }));
        shown->close();
    }
}

// The same restoring as by a direct call, but asked for by a chat command that travels through the
// relay. The reply seen by the server shows that the command was taken and not passed on as text.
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

TEST_F(WindowManagerTest, TheWindowsAndMessageBoxesCarryTheProgramsIcon)
{
    const QImage picture = QImage(folder.filePath("media/quorvex.png"));
    ASSERT_FALSE(picture.isNull());
    // One of the images the window gives is the program's icon. The toolkit keeps the icon
    // premultiplied and undoes that with the processor's approximate reciprocal, so a colour may
    // come back a step off: each pixel is compared premultiplied.
    const auto carriesTheIcon = [&](const QWidget *window) {
        // The icon property is one flat list: width, height, then width * height pixels row by
        // row, followed by the next image in the same form. A 16 x 16 image takes 2 + 256 entries,
        // so the next one starts at 258.
        const QList<unsigned long> images = manager.icon(window->winId());
        for (qsizetype at = 0; at + 2 <= images.size();) {
            const int width = int(images[at]);
            const int height = int(images[at + 1]);
            // Widened before multiplying, so that large sizes in the property do not overflow an
            // int.
            const qsizetype pixels = qsizetype(width) * height;
            // A size that is not positive, or one reaching past the end of the list, ends the
            // search; going on would read outside the list or fail to advance.
            if (width <= 0 || height <= 0 || at + 2 + pixels > images.size())
                break;
            if (QSize(width, height) == picture.size()) {
                bool same = true;
                // Pixel i lies in column i % width and row i / width. The list's entries may be
                // wider than 32 bits, and the cast keeps the low 32, which hold the colour.
                for (int i = 0; i < pixels && same; ++i)
                    same = qPremultiply(QRgb(images[at + 2 + i])) ==
                           qPremultiply(picture.pixel(i % width, i / width));
                if (same)
                    return true;
            }
            at += 2 + pixels;
        }
        return false;
    };

    application.showHelp();
    application.showAbout();
    application.showOptions();
    for (const QWidget *window :
         {static_cast<QWidget *>(application.help()), static_cast<QWidget *>(application.about()),
          static_cast<QWidget *>(application.options())}) {
        ASSERT_TRUE(window);
        EXPECT_TRUE(waitUntil([&] { return carriesTheIcon(window); }))
            << window->windowTitle().toStdString();
    }

    // A box gives its text only if it carries the icon and an empty string otherwise, so the one
    // comparison below checks the icons and also that the right two boxes came up.
    const QStringList boxes = lookAtTheBoxes([&](QWidget *box) {
        return waitUntil([&] { return carriesTheIcon(box); })
                   ? static_cast<QMessageBox *>(box)->text()
                   : QString();
    });
    EXPECT_EQ(boxes.join(QStringLiteral(" | ")).toStdString(),
              "Error: test | Are you sure you want to clear the log?");
}

// What the window asks of the window manager and what it is allowed, against a close box only
// (true) or the buttons of a sizable window (false); empty when it holds.
QString buttonsDiffer(const WindowManager &manager, const QWidget *window, bool closeBoxOnly)
{
    // The Motif hints' bits.
    constexpr unsigned long MinimiseFunction = 0x08, MaximiseFunction = 0x10, CloseFunction = 0x20;
    // Functions and decorations number their bits differently: 0x20 is closing among the functions
    // but minimising among the decorations, so the two sets must not be mixed.
    constexpr unsigned long MinimiseDecoration = 0x20, MaximiseDecoration = 0x40;
    QStringList wrong;
    const WindowManager::MotifHints hints = manager.motifHints(window->winId());
    // A button counts as asked for only when the function and its decoration are both set.
    const bool minimise =
        hints.functions & MinimiseFunction && hints.decorations & MinimiseDecoration;
    const bool maximise =
        hints.functions & MaximiseFunction && hints.decorations & MaximiseDecoration;
    if (!(hints.functions & CloseFunction))
        wrong << QStringLiteral("no close function");
    // Each flag must be the opposite of closeBoxOnly, so equality is the error: a fixed window
    // that asks for minimising gives true == true, a sizable one that does not gives false ==
    // false.
    if (minimise == closeBoxOnly || maximise == closeBoxOnly)
        wrong << QStringLiteral("minimise %1, maximise %2 asked").arg(minimise).arg(maximise);
    const auto [smallest, largest] = manager.sizeLimits(window->winId());
    // A window is fixed when its smallest and largest sizes are equal. Two unset sizes are equal
    // as well, hence the test that the size is valid.
    if ((smallest.isValid() && smallest == largest) != closeBoxOnly)
        wrong << QStringLiteral("size from %1x%2 to %3x%4")
                     .arg(smallest.width())
                     .arg(smallest.height())
                     .arg(largest.width())
                     .arg(largest.height());
    // The window manager keeps a minimise button of its own choosing; it may not resize or
    // maximise a fixed window.
    const QStringList allowed = manager.allowedActions(window->winId());
    for (const QString action : {"CLOSE", "MOVE"}) {
        if (!allowed.contains(action))
            wrong << action + QStringLiteral(" not allowed");
    }
    for (const QString action : {"RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"}) {
        // Equality is the mistake here too: an action allowed on a fixed window, or one refused on
        // a sizable window.
        if (allowed.contains(action) == closeBoxOnly)
            wrong << action + (closeBoxOnly ? QStringLiteral(" allowed")
                                            : QStringLiteral(" not allowed"));
    }
    return wrong.join(QStringLiteral(", "));
}

TEST_F(WindowManagerTest, FixedWindowsAndMessageBoxesHaveACloseBoxOnly)
{
    application.showHelp();
    application.showAbout();
    application.showOptions();
    application.showNotes();
    application.showLog();
    struct Case
    {
        const QWidget *window;
        bool closeBoxOnly;
    };
    // The log is the one sizable window among the five; it makes sure the check can also tell the
    // other kind.
    const Case cases[] = {{application.help(), true},
                          {application.about(), true},
                          {application.options(), true},
                          {&application.notesForm(), true},
                          {&application.logForm(), false}};
    for (const Case &c : cases) {
        ASSERT_TRUE(c.window);
        SCOPED_TRACE(c.window->windowTitle().toStdString());
        // The window manager fills in the allowed actions once it has taken the window over.
        // Before that the list is empty, and CLOSE and MOVE would be reported as not allowed.
        ASSERT_TRUE(
            waitUntil([&] { return !manager.allowedActions(c.window->winId()).isEmpty(); }));
        // Compared as text, so that a failure prints which buttons, sizes or actions differ.
        EXPECT_EQ(buttonsDiffer(manager, c.window, c.closeBoxOnly).toStdString(), "");
    }

    const QStringList boxes = lookAtTheBoxes([&](QWidget *box) {
        // The result of the wait needs no check of its own: if the list stays empty, buttonsDiffer
        // reports the missing actions.
        waitUntil([&] { return !manager.allowedActions(box->winId()).isEmpty(); });
        return buttonsDiffer(manager, box, true);
    });
    // Two empty strings mean that both boxes were seen and neither differed; a box that never
    // appeared would leave the list shorter.
    EXPECT_EQ(boxes, QStringList({"", ""}));
}
