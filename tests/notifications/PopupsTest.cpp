/*
 * Drives the popup manager, its popup windows and the window style helpers without waiting for
 * real delays: timer handlers are called directly and mouse events are sent straight to the
 * widgets. A fake window system records the focus messages, and the screen and its usable area
 * come from a field the tests can change. The manager is made at its first use, so a test sets the
 * area before asking for it. Slots are then inspected through the manager, which hands out the
 * same form again when a slot is reused.
 */
#include "WindowStyle.h"
#include "clspopups.h"
#include "frmpopup.h"

#include "FakeWindowSystem.h"
#include "Wait.h"
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Opacity is a fraction of one, so it is scaled to 0..255 and rounded: the stored fraction need
// not be an exact multiple of 1/255.
int alphaOf(const QWidget &window)
{
    return qRound(window.windowOpacity() * 255);
}

// Delivers the event synchronously to exactly this widget, with no hit testing. A move carries no
// changed button but still reports the left one as held.
void mouse(QWidget *target, QEvent::Type type, QPoint at = {2, 2})
{
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

void click(QWidget *target)
{
    mouse(target, QEvent::MouseButtonPress);
    mouse(target, QEvent::MouseButtonRelease);
}

class PopupsTest : public testing::Test
{
protected:
    PopupsTest()
    {
        // Any value other than zero would do; focusMessages() checks that the messages go to this
        // window.
        windows.foreground = 77;
        area = {QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 738)};
    }

    // Built on first use, with a function that reads the area at the time of the call. Changing
    // the area therefore needs no new manager, but popups already shown keep their slots until the
    // manager is reset.
    clspopups &manager()
    {
        if (!m_manager)
            m_manager = std::make_unique<clspopups>(windows, QStringLiteral(QUORVEX_BIN_DIR),
                                                    [this] { return area; });
        return *m_manager;
    }

    // Checks every recorded message as it counts, so a message to another window or one that was
    // sent instead of posted fails the test as well.
    int focusMessages() const
    {
        int count = 0;
        for (const FakeWindowSystem::Message &message : windows.messages) {
            EXPECT_EQ(message.window, 77u);
            EXPECT_EQ(message.message, "WM_SETFOCUS");
            EXPECT_TRUE(message.posted);
            count += message.message == "WM_SETFOCUS" ? 1 : 0;
        }
        return count;
    }

    FakeWindowSystem windows;
    clspopups::ScreenArea area;
    std::unique_ptr<clspopups> m_manager;
};

} // namespace

TEST_F(PopupsTest, TheScreenHeightDecidesHowManySlotsThereAre)
{
    // Screen height and the index of the last slot. Minus one means that no slot fits: the loops
    // below do not run, the first popup is refused and the expected number of messages is 2 * 0.
    const QList<QPair<int, int>> cases = {{768, 4}, {1024, 6}, {1600, 10}, {2400, 10}, {200, -1}};
    for (const auto &[height, last] : cases) {
        // Without this the popups of the previous height would still fill their slots.
        m_manager.reset();
        windows.messages.clear();
        area = {QRect(0, 0, 1280, height), QRect(0, 0, 1280, height)};
        EXPECT_EQ(manager().lastSlot(), last) << height;
        for (int i = 0; i <= last; ++i)
            EXPECT_TRUE(manager().popup("alert " + QByteArray::number(i))) << height;
        // Every slot busy: the next text is dropped and nothing is posted for it.
        EXPECT_FALSE(manager().popup("one too many")) << height;
        EXPECT_EQ(focusMessages(), 2 * (last + 1)) << height;
        for (int i = 0; i <= last; ++i)
            EXPECT_TRUE(manager().slot(i)->isVisible());
        EXPECT_EQ(manager().slot(last + 1), nullptr) << "a slot beyond the last is never made";
    }
}

TEST_F(PopupsTest, PopupsStackUpFromTheTaskbarAndAFreedSlotIsReused)
{
    // A 30-pixel taskbar at the bottom.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(manager().popup("alert"));
    for (int i = 0; i < 3; ++i) {
        const frmpopup *form = manager().slot(i);
        // The stack grows upwards by one popup height: 768 - 116 - 30 = 622 for the first, then
        // 506 and 390.
        EXPECT_EQ(form->pos(), QPoint(17, 768 - 116 * (i + 1) - 30)) << i;
        EXPECT_EQ(form->size(), QSize(181, 116));
        EXPECT_EQ(form->tag(), QStringLiteral("t"));
    }

    manager().slot(1)->Image1_Click();
    EXPECT_FALSE(manager().slot(1)->isVisible());
    EXPECT_TRUE(manager().slot(1)->tag().isEmpty());
    // Slot 1 is the lowest free one, so the text goes there and no fourth form is made.
    ASSERT_TRUE(manager().popup("into the gap"));
    EXPECT_EQ(manager().slot(1)->Label1()->text(), QStringLiteral("into the gap"));
    EXPECT_EQ(manager().slot(1)->pos(), QPoint(17, 768 - 232 - 30));
    EXPECT_EQ(manager().slot(2)->pos(), QPoint(17, 768 - 348 - 30)) << "the others stay put";
    EXPECT_EQ(manager().slot(3), nullptr);
}

TEST_F(PopupsTest, WithTheTaskbarAtTheTopTheFirstPopupRestsOnTheScreensEdge)
{
    // The usable area is 30 pixels shorter than the screen but ends at its bottom edge, 30 + 738 =
    // 768. Nothing is to be kept free below, so the popup's top is at 652.
    area = {QRect(0, 0, 1024, 768), QRect(0, 30, 1024, 738)};
    ASSERT_TRUE(manager().popup("alert"));
    EXPECT_EQ(manager().slot(0)->pos(), QPoint(17, 768 - 116));
}

TEST_F(PopupsTest, APopupIsRevealedAfterItsDelayAndClosesByItself)
{
    ASSERT_TRUE(manager().popup("Ann has just signed out.\r\nBye"));
    frmpopup *form = manager().slot(0);
    EXPECT_EQ(form->Label1()->text(), QStringLiteral("Ann has just signed out.\nBye"));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(form->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(alphaOf(*form), 0) << "placed fully transparent";
    EXPECT_TRUE(form->Timer2().isActive());
    EXPECT_EQ(form->Timer2().interval(), 200);
    EXPECT_TRUE(form->Timer1().isActive());
    EXPECT_EQ(form->Timer1().interval(), 7000);

    // Stands in for the 200 ms wait. Full opacity is 254 here, not 255, as the conversion table of
    // the style test shows.
    form->Timer2_Timer();
    EXPECT_EQ(alphaOf(*form), 254);
    EXPECT_FALSE(form->Timer2().isActive()) << "the reveal runs once";
    EXPECT_TRUE(form->isVisible());

    // Runs the whole fade in one call, so the end state can be checked right after it.
    form->Timer1_Timer();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Timer1().isActive());
    EXPECT_EQ(alphaOf(*form), 25) << "the close steps end at 10 percent";
    EXPECT_TRUE(form->tag().isEmpty());
}

TEST_F(PopupsTest, AReusedSlotStartsFromTheDesignState)
{
    ASSERT_TRUE(manager().popup("first"));
    frmpopup *form = manager().slot(0);
    form->Timer2_Timer();
    // Leaves the close area lit and the popup revealed before closing, so that the second use
    // would show any state carried over.
    mouse(form->Image1(), QEvent::MouseMove);
    ASSERT_TRUE(form->closeAreaHovered());
    form->Timer1_Timer();
    ASSERT_TRUE(manager().popup("second"));
    EXPECT_EQ(manager().slot(0), form);
    EXPECT_FALSE(form->closeAreaHovered());
    EXPECT_EQ(alphaOf(*form), 0);
    EXPECT_TRUE(form->Timer2().isActive());
}

TEST_F(PopupsTest, TheLinkCopiesTheMessageAndThePopupStaysOpen)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ASSERT_TRUE(manager().popup("Changed Nick Name To:\r\nAnn"));
    frmpopup *form = manager().slot(0);
    click(form->Label2());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Changed Nick Name To:\nAnn"));
    EXPECT_EQ(form->Label1()->text(), QStringLiteral("Text copied to clipboard."));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Timer1().isActive());

    // The link copies what the label shows at that moment, which after the first click is the
    // confirmation and no longer the alert.
    click(form->Label2());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Text copied to clipboard."));

    // A click on the message does nothing; one on the close area closes the popup.
    click(form->Label1());
    EXPECT_TRUE(form->isVisible());
    click(form->Image1());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(PopupsTest, TheCloseAreaLightsUpUnderThePointer)
{
    ASSERT_TRUE(manager().popup("alert"));
    frmpopup *form = manager().slot(0);
    EXPECT_FALSE(form->closeAreaHovered());
    EXPECT_EQ(form->Image1()->cursor().hotSpot(), QPoint(5, 0));
    EXPECT_EQ(form->Label2()->cursor().hotSpot(), QPoint(5, 0));
    mouse(form->Image1(), QEvent::MouseMove);
    EXPECT_TRUE(form->closeAreaHovered());
    EXPECT_FALSE(form->Image1()->pixmap().isNull());
    // Straight onto the link: the hover picture stays.
    mouse(form->Label2(), QEvent::MouseMove);
    EXPECT_TRUE(form->closeAreaHovered());
    mouse(form->Label1(), QEvent::MouseMove);
    EXPECT_FALSE(form->closeAreaHovered());
    mouse(form->Image1(), QEvent::MouseMove);
    // A free spot of the form itself, inside its 181 x 116 pixels, also puts the light out.
    mouse(form, QEvent::MouseMove, {100, 110});
    EXPECT_FALSE(form->closeAreaHovered());
    EXPECT_TRUE(form->Image1()->pixmap().isNull());
}

TEST(WindowStyleTest, TranslucencyTurnsPercentIntoAlpha)
{
    QWidget window;
    const int percents[] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    // The values follow percent times 2.55 rounded down: 10 gives 25.5 and so 25, 50 gives 127. At
    // 100 the result is 254, so a window set this way stays just short of opaque.
    const int alphas[] = {0, 25, 51, 76, 102, 127, 153, 178, 204, 229, 254};
    for (size_t i = 0; i < std::size(percents); ++i) {
        // The argument is taken by reference and overwritten with the alpha, so each call needs a
        // fresh variable.
        qint16 percent = qint16(percents[i]);
        SetTranslucency(&window, percent);
        EXPECT_EQ(percent, alphas[i]) << percents[i];
        EXPECT_EQ(alphaOf(window), alphas[i]) << percents[i];
    }
}

TEST(WindowStyleTest, AnAlphaOutOfRangeLeavesTheOpacity)
{
    struct Case
    {
        qint16 percent;
        qint16 after;
    };
    // The variable is replaced even where the window refuses the value: 101 * 2.55 = 257.55 gives
    // 257, and -25.5 rounds down to -26. For 20000 the product is 51000, above the 32767 a qint16
    // can hold.
    const Case cases[] = {
        {101, 257},    // above 255
        {-10, -26},    // below 0
        {254, 647},    // a second call on a variable that held 100
        {20000, 20000} // the product leaves the 16-bit range: percent stays
    };
    for (const Case &c : cases) {
        QWidget window;
        // Starts from a known alpha of 127, so an opacity that was changed or clamped would show.
        qint16 half = 50;
        SetTranslucency(&window, half);
        qint16 percent = c.percent;
        SetTranslucency(&window, percent);
        EXPECT_EQ(percent, c.after) << c.percent;
        EXPECT_EQ(alphaOf(window), 127) << c.percent;
    }
    qint16 percent = 100;
    SetTranslucency(nullptr, percent);
    EXPECT_EQ(percent, 254) << "replaced even without a window";
}

TEST(WindowStyleTest, TopMostTakesOnlyTheTwoExactStates)
{
    QWidget window;
    window.setGeometry(40, 50, 120, 80);
    // Case and a trailing blank count: none of these may set the flag.
    for (const char *state : {"enabled", "", "ENABLED", "Enabled "}) {
        SetTopMost(QString::fromLatin1(state), &window);
        EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << state;
    }
    SetTopMost(QStringLiteral("Enabled"), &window);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(window.isVisible()) << "a hidden window stays hidden";
    EXPECT_EQ(window.geometry(), QRect(40, 50, 120, 80));

    window.show();
    // Changing the flags of a shown QWidget hides it, so the helper has to show it again, in the
    // same place and with the native window's flags changed too.
    const QRect shown = window.geometry();
    SetTopMost(QStringLiteral("Disabled"), &window);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.isVisible()) << "a shown window stays shown";
    EXPECT_EQ(window.geometry(), shown);
}
