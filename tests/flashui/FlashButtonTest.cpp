/*
 * Drives a FlashButton inside a plain host widget and checks what a user or a form designer would
 * notice: clicks, geometry in twips, background colour, icons and stored properties. The fixture
 * places one button per test; some tests show the host first, because real mouse input needs an
 * exposed window, while the others read state or grab pixels from a hidden widget. Clicks travel
 * from the embedded player's FSCommand signal to the button's click signal. Properties travel
 * through a PropertyBag, and several calls on that path also refresh what is displayed, so the
 * order of calls within a test matters.
 */
#include "FlashButton.h"
#include "FlashPlayer.h"
#include "PropertyBag.h"
#include "Twips.h"
#include "Wait.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

QPixmap picture(int size, QColor colour)
{
    QPixmap pixmap(size, size);
    pixmap.fill(colour);
    return pixmap;
}

// Two null pixmaps do not count as the same picture, so a check cannot pass because both icons are
// missing.
bool samePicture(const QPixmap &a, const QPixmap &b)
{
    return !a.isNull() && a.toImage() == b.toImage();
}

class FlashButtonTest : public testing::Test
{
protected:
    // The button takes host as its parent while it is being constructed, so host must stay
    // declared before button. The parent also deletes it, which is why no destructor is needed.
    FlashButtonTest() : button(new FlashButton(QStringLiteral(QUORVEX_MEDIA_DIR), &host))
    {
        host.resize(400, 120);
        button->setGeometry(Twips::rect(120, 1080, 2565, 525));
    }

    // A failed assertion here leaves this helper but not the test that called it.
    void showHost()
    {
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    // A pixel of the control's own background, clear of caption, icon and movie face.
    QColor background()
    {
        return button->grab().toImage().pixelColor(button->width() / 2, button->height() / 2);
    }

    QWidget host;
    FlashButton *button;
};

} // namespace

TEST_F(FlashButtonTest, OnlyTheExactClickCommandRaisesClick)
{
    // The argument plays no part: "click" counts with or without one, and a "click" passed as the
    // argument of an empty command does not. Letter case and surrounding spaces must match
    // exactly.
    const QList<std::tuple<QString, QString, int>> cases = {
        {"click", "", 1},  {"click", "anything at all", 1},
        {"Click", "", 0},  {"cLick", "", 0},
        {"CLICK", "", 0},  {"click ", "", 0},
        {" click", "", 0}, {"", "", 0},
        {"", "click", 0},
    };
    for (const auto &[command, argument, clicks] : cases) {
        SCOPED_TRACE(command.toStdString());
        QSignalSpy spy(button, &FlashButton::click);
        emit button->b1()->FSCommand(command, argument);
        EXPECT_EQ(spy.count(), clicks);
    }
}

TEST_F(FlashButtonTest, ARealMouseClickRaisesOneClick)
{
    showHost();
    // Clicks come from the movie's own commands, so an unreadable media file would otherwise look
    // like a broken mouse path.
    ASSERT_TRUE(button->b1()->isLoaded());
    QSignalSpy spy(button, &FlashButton::click);
    // Clicks go to the window, not to the button, so the point has to be in host coordinates. The
    // button starts at pixel (8, 72) and its centre is (85, 17), which gives (93, 89).
    const QPoint centre = button->mapTo(&host, button->rect().center());
    QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(spy.count(), 1);
    // The right button opens the player's menu and clicks nothing.
    QTest::mouseClick(host.windowHandle(), Qt::RightButton, {}, centre);
    EXPECT_EQ(spy.count(), 1);
    ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    QApplication::activePopupWidget()->close();
    // The menu has to be closed by now, since an open popup takes the mouse input meant for the
    // window.
    QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(FlashButtonTest, TheMovieCoversTheControlWithTheButtonSettings)
{
    showHost();
    const FlashPlayer *movie = button->b1();
    EXPECT_EQ(movie->movie(), QStringLiteral(QUORVEX_MEDIA_DIR "/button.swf"));
    EXPECT_EQ(movie->windowMode(), FlashPlayer::WindowMode::Transparent);
    EXPECT_FALSE(movie->isPlaying());
    EXPECT_TRUE(movie->loop());
    EXPECT_EQ(movie->scaleMode(), FlashPlayer::ScaleMode::ShowAll);
    EXPECT_TRUE(movie->menu());
    EXPECT_EQ(movie->geometry(), button->rect());
}

TEST_F(FlashButtonTest, HeightIsCutTo615Twips)
{
    showHost();
    // At 15 twips to the pixel, asking for 900 means resizing to 60 pixels and keeping 41, which
    // is 615 twips. The limit itself and smaller heights pass unchanged.
    for (const auto &[asked, kept] :
         QList<std::pair<int, int>>{{900, 615}, {615, 615}, {525, 525}}) {
        SCOPED_TRACE(asked);
        button->resize(button->width(), Twips::toPixels(asked));
        EXPECT_EQ(Twips::fromPixels(button->height()), kept);
        EXPECT_EQ(button->layout().b1.height(), kept);
        EXPECT_EQ(button->b1()->height(), Twips::toPixels(kept));
    }
}

TEST_F(FlashButtonTest, CaptionAndIconAreCentredOnTheHeight)
{
    struct Case
    {
        int height;
        int iconPixels;
        double captionTop;
        double iconTop;
    };
    // The icon top is half the height left over: (525 - 16 * 15) / 2 is 142.5 and (615 - 32 * 15)
    // / 2 is 67.5. The caption top is half the height less 112.5, so 525 gives 150 and 615 gives
    // 195.
    const QList<Case> cases = {{525, 16, 150, 142.5}, {525, 32, 150, 22.5}, {615, 32, 195, 67.5}};
    showHost();
    for (const Case &c : cases) {
        // Height and icon size are packed into one number, so 52516 means height 525 with a 16
        // pixel icon.
        SCOPED_TRACE(c.height * 100 + c.iconPixels);
        button->resize(button->width(), Twips::toPixels(c.height));
        button->setIcon(picture(c.iconPixels, Qt::blue));
        const FlashButton::Layout layout = button->layout();
        EXPECT_DOUBLE_EQ(layout.Label1.top(), c.captionTop);
        EXPECT_DOUBLE_EQ(layout.Image2.top(), c.iconTop);
        EXPECT_DOUBLE_EQ(layout.Image2.height(), c.iconPixels * 15);
        EXPECT_EQ(button->Label1()->y(), Twips::toPixels(c.captionTop));
        // A top of 142.5 twips is 9.5 pixels. Both sides go through the same conversion, so this
        // does not pin down which way a half pixel is rounded.
        EXPECT_EQ(button->Image2()->y(), Twips::toPixels(c.iconTop));
    }
}

TEST_F(FlashButtonTest, WidthChangesMoveOnlyTheMovie)
{
    showHost();
    // The caption ends at 480 + 2055 = 2535 twips, past the right edge of the 1455 wide control,
    // and still keeps its full width.
    for (int width : {1455, 2565, 4500}) {
        SCOPED_TRACE(width);
        button->resize(Twips::toPixels(width), button->height());
        const FlashButton::Layout layout = button->layout();
        EXPECT_EQ(layout.b1, QRectF(0, 0, width, 525));
        EXPECT_EQ(layout.Label1.left(), 480);
        EXPECT_EQ(layout.Label1.width(), 2055);
        EXPECT_EQ(layout.Image2.left(), 150);
        EXPECT_EQ(button->Label1()->geometry(), Twips::rect(480, 150, 2055, 255));
        EXPECT_EQ(button->Image2()->x(), Twips::toPixels(150));
    }
}

TEST_F(FlashButtonTest, WhiteBackgroundStaysOnceSet)
{
    // An empty bag loads the defaults, which gives a known background that is not white to start
    // from.
    button->UserControl_ReadProperties({});
    EXPECT_NE(background(), QColor(Qt::white));
    EXPECT_FALSE(button->whiteBG());

    QSignalSpy changes(button, &FlashButton::propertyChanged);
    button->setWhiteBG(true);
    EXPECT_EQ(changes.takeFirst().first().toString(), QStringLiteral("whiteBG"));
    EXPECT_EQ(background(), QColor(Qt::white));
    // Clearing the flag changes the stored value but does not bring the former colour back.
    button->setWhiteBG(false);
    EXPECT_FALSE(button->whiteBG());
    EXPECT_EQ(background(), QColor(Qt::white));

    // Reading a true flag paints white again.
    button->setWhiteBG(true);
    QPalette grey = button->palette();
    grey.setColor(button->backgroundRole(), Qt::gray);
    button->setPalette(grey);
    // This call has to come before the pixel check, because the getter itself repaints the
    // background that the grey palette has just replaced.
    EXPECT_TRUE(button->whiteBG());
    EXPECT_EQ(background(), QColor(Qt::white));
}

TEST_F(FlashButtonTest, ButtonIconShowsWithoutReplacingTheStoredIcon)
{
    const QPixmap stored = picture(32, Qt::blue);
    const QPixmap shown = picture(16, Qt::green);
    button->setIcon(stored);
    button->setButtonIcon(shown);
    EXPECT_TRUE(samePicture(button->Image2()->pixmap(), shown));
    EXPECT_EQ(button->Image2()->height(), 16);
    EXPECT_TRUE(samePicture(button->Icon(), stored));

    PropertyBag bag;
    button->UserControl_WriteProperties(bag);
    // Shows the other icon once more, so that the last check depends on what reading the bag does
    // and not on anything that writing it refreshed.
    button->setButtonIcon(shown);
    button->UserControl_ReadProperties(bag);
    EXPECT_TRUE(samePicture(button->Image2()->pixmap(), stored));
}

TEST_F(FlashButtonTest, PropertySetsLoadWithTheirDefaultsAndAnyLetterCase)
{
    const QPixmap icon = picture(32, Qt::blue);
    struct Case
    {
        const char *name;
        PropertyBag bag;
        QString caption;
        bool hasIcon;
        bool white;
    };
    const QList<Case> cases = {
        {"empty", {}, "Caption", false, false},
        {"no caption", {{"Icon", icon}, {"whiteBG", true}}, "Caption", true, true},
        {"no icon", {{"Caption", "   Notes"}}, "   Notes", false, false},
        {"mixed case",
         {{"Icon", icon}, {"Caption", " Next"}, {"whiteBG", true}},
         " Next",
         true,
         true},
        {"lower case",
         {{"icon", icon}, {"caption", " Next"}, {"whitebg", true}},
         " Next",
         true,
         true},
        {"upper case",
         {{"ICON", icon}, {"CAPTION", " Next"}, {"WHITEBG", true}},
         " Next",
         true,
         true},
    };
    // White stays once painted, so each case needs a button of its own; a shared one would carry
    // the colour into later cases.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlashButton fresh(QStringLiteral(QUORVEX_MEDIA_DIR), &host);
        fresh.setGeometry(Twips::rect(0, 0, 2565, 525));
        fresh.UserControl_ReadProperties(c.bag);
        EXPECT_EQ(fresh.Caption(), c.caption);
        EXPECT_EQ(fresh.Label1()->text(), c.caption);
        EXPECT_EQ(!fresh.Icon().isNull(), c.hasIcon);
        EXPECT_EQ(!fresh.Image2()->pixmap().isNull(), c.hasIcon);
        EXPECT_EQ(fresh.whiteBG(), c.white);
        // Row 17 is the middle of the 35 pixel height, the same spot that background() samples.
        const QColor shown = fresh.grab().toImage().pixelColor(fresh.width() / 2, 17);
        EXPECT_EQ(shown == QColor(Qt::white), c.white);
    }
}

TEST_F(FlashButtonTest, StoringLeavesDefaultsOut)
{
    button->UserControl_InitProperties();
    EXPECT_EQ(button->Label1()->text(), QStringLiteral("Label1"));
    PropertyBag bag;
    button->UserControl_WriteProperties(bag);
    EXPECT_TRUE(bag.names().isEmpty());
    // Writing the properties also brings the label up to date: it showed "Label1" until now,
    // although the stored caption was already the default.
    EXPECT_EQ(button->Label1()->text(), QStringLiteral("Caption"));

    button->setIcon(picture(16, Qt::red));
    button->setCaption(QStringLiteral("   Alerts"));
    button->setWhiteBG(true);
    button->UserControl_WriteProperties(bag);
    EXPECT_EQ(bag.names(), QStringList({"Icon", "Caption", "whiteBG"}));
    EXPECT_EQ(bag.ReadProperty(QStringLiteral("caption")).toString(), QStringLiteral("   Alerts"));

    // Back to the defaults: the stored values are dropped again.
    button->setIcon(QPixmap());
    button->setCaption(QStringLiteral("Caption"));
    button->setWhiteBG(false);
    // The same bag is used again, so leaving a default out also means removing the entry that an
    // earlier write put there.
    button->UserControl_WriteProperties(bag);
    EXPECT_TRUE(bag.names().isEmpty());
}

TEST(PropertyBag, NamesMatchWithoutRegardToCase)
{
    PropertyBag bag{{"Caption", "x"}};
    EXPECT_EQ(bag.ReadProperty(QStringLiteral("CAPTION")).toString(), QStringLiteral("x"));
    EXPECT_EQ(bag.ReadProperty(QStringLiteral("Icon"), 7).toInt(), 7);
    // The new value replaces the old one under the spelling first used, so the bag still holds one
    // name, "Caption". The last argument is the default, and "y" is stored because it differs from
    // it.
    bag.WriteProperty(QStringLiteral("caption"), QStringLiteral("y"), QStringLiteral("Caption"));
    EXPECT_EQ(bag.names(), QStringList({"Caption"}));
    EXPECT_EQ(bag.ReadProperty(QStringLiteral("Caption")).toString(), QStringLiteral("y"));
}
