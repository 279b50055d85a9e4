/*
 * Uses a running tray host and real pointer events to check that the icon is embedded in the panel
 * and that its menu answers to the right button's release.
 */
#include "TrayHost.h"

#include <QMenu>

TEST_F(TrayHostTest, TheIconSitsInTheNotificationArea)
{
    EXPECT_TRUE(waitUntil([this] { return embeddedIcon() != nullptr; }));
}

TEST_F(TrayHostTest, TheMenuOpensOnTheRightButtonsReleaseNotItsPress)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed";
    // A null point means the icon was not placed in time, and clicking there would miss it.
    const QPoint centre = placedIcon();
    ASSERT_FALSE(centre.isNull());
    ASSERT_TRUE(xdotool(
        {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}));
    // Always waits the full time, so a menu opened wrongly would be seen.
    const auto settle = [] { waitUntil([] { return false; }, 300); };

    // A left click and a right press do nothing.
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    settle();
    EXPECT_FALSE(tray.menu()->isVisible());
    ASSERT_TRUE(xdotool({QStringLiteral("mousedown"), QStringLiteral("3")}));
    settle();
    EXPECT_FALSE(tray.menu()->isVisible()) << "the press alone opened the menu";

    ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("3")}));
    EXPECT_TRUE(waitUntil([this] { return tray.menu()->isVisible(); }));
    tray.menu()->hide();
}
