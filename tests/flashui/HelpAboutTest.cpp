/*
 * Drives the help and about windows from two sides. HelpTest owns a bare frmhelp and checks its
 * topic switching, constants paging and line breaking, while ApplicationWindowsTest opens both
 * windows through Application, over in-memory settings, a fixed clock and a fake platform, to
 * check that an open window is reused and a closed one is made afresh. Tests either call the click
 * handlers directly, which works on an unshown window, or send mouse events, which needs show()
 * first. Results are read back as the list of unhidden pages and the label texts, compared with
 * ConstantTexts.
 */
#include "Application.h"
#include "Clock.h"
#include "FakePlatform.h"
#include "FixedClock.h"
#include "FlashButton.h"
#include "FlashPlayer.h"
#include "MemorySettingsStore.h"
#include "Wait.h"
#include "frmabout.h"
#include "frmhelp.h"

#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

const QString Media = QStringLiteral(QUORVEX_MEDIA_DIR);
// Index 4 is left out, as it is among the topic buttons. shownPages dereferences Frame2 for each
// entry without a null check, so add an index only if it has a frame.
const QList<int> Pages = {0, 1, 2, 3, 5, 6, 7};

// Title1, Sub1, Title2, sub2, Title3, sub3 of each constants page.
const QList<QStringList> ConstantTexts = {
    {"Current Winamp Song", "Type <ws> into your message. Remember w = winamp, s = song.",
     "Current Email Address", "Type <me> into your message. Remember m = my, e = email.",
     "Current Nick Name", "Type <mn> into your message. Remember m = my, n = nickname."},
    {"Contact Email Address", "Type <ce> into your message. Remember c = contact, e = email.",
     "Contact Nick Name", "Type <cn> into your message. Remember c = contact, n = nickname.",
     "Time", "Type <t> into your message."},
    {"Date", "Type <d> into your message.", "", "", "Computer Uptime",
     "Type <ut> into your message. Remember u = up, t = time."},
    {"Total Ram (Physically In Computer)",
     "Type <tr> into your message. Remember t = total, r = ram.", "Used Ram",
     "Type <ur> into your message. Remember u = used, r = ram.",
     "Ram Usage (In Percentage, shows '%' also)",
     "Type <ru> into your message. Remember r = ram, u = usage."},
};

QList<int> shownPages(const frmhelp &help)
{
    QList<int> shown;
    for (int page : Pages) {
        // isHidden() tells whether the page itself was hidden, so this works before the window is
        // shown; isVisible() would be false for every page then.
        if (!help.Frame2(page)->isHidden())
            shown.append(page);
    }
    return shown;
}

QStringList constants(const frmhelp &help)
{
    QStringList texts;
    for (const QLabel *label : help.constantLabels())
        texts.append(label->text());
    return texts;
}

// The click goes to the native window at the target's centre, and Qt picks the widget lying there.
// The window must have been shown, or windowHandle() is null, and the target must not be covered.
void clickOn(QWidget *window, QWidget *target)
{
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      target->mapTo(window, target->rect().center()));
}

class HelpTest : public testing::Test
{
protected:
    HelpTest() : help(new frmhelp(Media)) {}
    ~HelpTest() override { delete help; }

    void show()
    {
        help->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    }

    frmhelp *help;
};

class ApplicationWindowsTest : public testing::Test
{
protected:
    // The application gets the parent of the media directory: with Media as /a/media it is given
    // /a, and the About test expects the movie path to come out under Media again.
    ApplicationWindowsTest()
        : clock(QDateTime(QDate(2026, 12, 19), QTime(14, 5, 9))),
          application(settings, clock, fakes.platform(), QFileInfo(Media).path(), 0)
    {
    }

    // Closing destroys the window once control is back in the event loop.
    template <typename Window> void closeAndWait(Window *(Application::*window)() const)
    {
        (application.*window)()->close();
        // The accessor is called anew on each poll, so this waits for the application itself to
        // report that it has no window.
        ASSERT_TRUE(waitUntil([&] { return (application.*window)() == nullptr; }));
    }

    // Members are built in this order and destroyed in reverse, so application stays last: it is
    // constructed from the three above it.
    MemorySettingsStore settings;
    FixedClock clock;
    FakePlatform fakes;
    Application application;
};

} // namespace

TEST_F(HelpTest, OpensOnTheFirstTopicWithTheFirstConstants)
{
    EXPECT_EQ(help->windowTitle(), QStringLiteral("Project Quorvex - Help"));
    EXPECT_EQ(shownPages(*help), QList<int>({0}));
    EXPECT_EQ(constants(*help), ConstantTexts[0]);
    // This is the page the next click will show, not the current one: page 0 is on display while
    // the value is 1.
    EXPECT_EQ(help->ConstantsPage(), 1);
    EXPECT_EQ(help->LastTopic(), 10);
    EXPECT_EQ(help->UserControl11(0)->Caption(), QStringLiteral("   Winamp Nick Name"));
    EXPECT_EQ(help->UserControl11(4), nullptr);
    EXPECT_TRUE(help->FlashButton1()->whiteBG());
    EXPECT_EQ(help->FlashButton1()->Caption(), QStringLiteral(" Next"));
}

TEST_F(HelpTest, EachTopicShowsExactlyItsPage)
{
    // Covers each entry of Pages, with 6 and 1 repeated so that choosing the topic already on
    // display must leave it showing.
    for (int page : {6, 6, 0, 5, 7, 2, 3, 1, 1}) {
        SCOPED_TRACE(page);
        help->UserControl11_click(page);
        EXPECT_EQ(shownPages(*help), QList<int>({page}));
    }
}

TEST_F(HelpTest, ClickingATopicButtonShowsItsPage)
{
    show();
    clickOn(help, help->UserControl11(6));
    EXPECT_EQ(shownPages(*help), QList<int>({6}));
    EXPECT_EQ(help->UserControl11(6)->Caption(), QStringLiteral("   Notes"));
    clickOn(help, help->UserControl11(1));
    EXPECT_EQ(shownPages(*help), QList<int>({1}));
}

TEST_F(HelpTest, NextCyclesThroughTheConstantsPages)
{
    show();
    help->UserControl11_click(1);
    for (int expected : {1, 2, 3, 0, 1}) {
        SCOPED_TRACE(expected);
        clickOn(help, help->FlashButton1());
        EXPECT_EQ(constants(*help), ConstantTexts[expected]);
        // The counter is one ahead and wraps at four: after the click that shows page 3 it is (3 +
        // 1) % 4 = 0, and the next click shows page 0.
        EXPECT_EQ(help->ConstantsPage(), (expected + 1) % 4);
    }
}

TEST_F(HelpTest, LeavingTheTopicKeepsTheConstantsPage)
{
    help->UserControl11_click(1);
    help->FlashButton1_click();
    help->UserControl11_click(3);
    help->UserControl11_click(1);
    // Page 1 is still on display and the counter still at 2, so visiting topic 3 neither reset nor
    // advanced it, and the next click brings up page 2.
    EXPECT_EQ(constants(*help), ConstantTexts[1]);
    EXPECT_EQ(help->ConstantsPage(), 2);
    help->FlashButton1_click();
    EXPECT_EQ(constants(*help), ConstantTexts[2]);
}

TEST_F(HelpTest, TheBulletOfTheColourPageKeepsThatPage)
{
    show();
    help->UserControl11_click(2);
    clickOn(help, help->Image5());
    EXPECT_EQ(shownPages(*help), QList<int>({2}));
    EXPECT_TRUE(help->isVisible());
}

TEST_F(HelpTest, CommandWordsNeverBreakAcrossLines)
{
    // Each label's text laid out as the label lays it out, at its own width.
    QStringList commandTexts;
    for (const QLabel *label : help->findChildren<QLabel *>()) {
        const QString text = label->text();
        if (!text.contains(QLatin1Char('!')))
            continue;
        // U+2060 is the invisible word joiner, which forbids a line break where it stands. It is
        // dropped from this copy so the sentence can be looked up as plain text below; the layout
        // uses the text with it.
        commandTexts << QString(text).remove(QChar(0x2060));
        QTextLayout layout(text, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Setting the width is what breaks the line, so it has to come before textStart() and
            // textLength() are read.
            line.setLineWidth(label->width());
            const QString shown = text.mid(line.textStart(), line.textLength()).trimmed();
            // A break inside "!nick" would leave a line ending in "!", or in "!" plus the joiner
            // if the break came after that.
            EXPECT_FALSE(shown.endsWith(QLatin1Char('!')) ||
                         shown.endsWith(QStringLiteral("!\u2060")))
                << "a line ends in a command's \"!\": " << shown.toStdString();
        }
        layout.endLayout();
    }
    // Proves the loop met a label with commands; with none found, the checks above would pass
    // without testing anything.
    EXPECT_TRUE(commandTexts.contains(QStringLiteral(
        "You can use message contants in !nick nickname changes and !winamp prefixes.")));
}

TEST_F(ApplicationWindowsTest, HelpOpensOnceAndStartsOverAfterClosing)
{
    application.showHelp();
    // QPointer becomes null when the window is destroyed, which lets the test see the deletion
    // that follows the close.
    QPointer<frmhelp> first = application.help();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->parentWidget(), nullptr);
    EXPECT_FALSE(first->isModal());

    first->UserControl11_click(1);
    first->FlashButton1_click();
    application.showHelp();
    EXPECT_EQ(application.help(), first);
    // Still on topic 1, so the second showHelp() neither replaced the window nor reset it.
    EXPECT_EQ(shownPages(*first), QList<int>({1}));

    first->Command1()->click();
    ASSERT_TRUE(waitUntil([&] { return !first; }));
    EXPECT_EQ(application.help(), nullptr);

    application.showHelp();
    const frmhelp *second = application.help();
    ASSERT_TRUE(second);
    EXPECT_EQ(shownPages(*second), QList<int>({0}));
    EXPECT_EQ(constants(*second), ConstantTexts[0]);
    EXPECT_EQ(second->ConstantsPage(), 1);
}

TEST_F(ApplicationWindowsTest, AboutPlaysItsMovieAndIsNotRestartedWhenShownAgain)
{
    application.showAbout();
    QPointer<frmabout> about = application.about();
    ASSERT_TRUE(about);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("Project Quorvex - About"));
    EXPECT_EQ(about->parentWidget(), nullptr);
    const FlashPlayer *movie = about->ShockwaveFlash1();
    EXPECT_EQ(movie->movie(), Media + QStringLiteral("/about.swf"));
    ASSERT_TRUE(movie->isLoaded());
    EXPECT_TRUE(movie->isPlaying());
    EXPECT_TRUE(movie->loop());
    EXPECT_EQ(movie->windowMode(), FlashPlayer::WindowMode::Window);
    // Reaching frame 3 shows that the movie advances, and gives the mark that tells a continued
    // movie from a restarted one below.
    ASSERT_TRUE(waitUntil([&] { return movie->currentFrame() >= 3; }));

    application.showAbout();
    EXPECT_EQ(application.about(), about);
    EXPECT_GE(movie->currentFrame(), 3);

    closeAndWait(&Application::about);
    EXPECT_FALSE(about);
    application.showAbout();
    ASSERT_TRUE(application.about());
    // The movie is fetched again because the earlier pointer came from the destroyed window. A
    // frame below 3 means the new window plays from the start.
    EXPECT_LT(application.about()->ShockwaveFlash1()->currentFrame(), 3);
}

TEST_F(ApplicationWindowsTest, AboutClosesWithItsOkButton)
{
    application.showAbout();
    QPointer<frmabout> about = application.about();
    about->Command1()->click();
    ASSERT_TRUE(waitUntil([&] { return !about; }));
    EXPECT_EQ(application.about(), nullptr);
}

TEST(HelpWithoutMedia, MissingPicturesAndMoviesShowNothingAndSayNothing)
{
    // With a directory that does not exist, both windows must still construct, report their media
    // as not loaded, and let topics be switched.
    frmhelp help(QStringLiteral("/nonexistent"));
    EXPECT_FALSE(help.FlashButton1()->b1()->isLoaded());
    help.UserControl11_click(3);
    EXPECT_EQ(shownPages(help), QList<int>({3}));
    frmabout about(QStringLiteral("/nonexistent"));
    EXPECT_FALSE(about.ShockwaveFlash1()->isLoaded());
}
