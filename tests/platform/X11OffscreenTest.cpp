#include "X11WindowSystem.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

// Tests that draw offscreen never reach the display the session may have.
TEST(X11OffscreenTest, TheOffscreenPlatformKeepsTheLayerOffTheDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    X11WindowSystem windows;
    EXPECT_FALSE(windows.connected());
    EXPECT_EQ(windows.findWindow("msnmsblclass"), 0u);
}
