#include "DesktopWindowSystem.h"
#include "FakeWindowSystem.h"
#include "WineWindowSystem.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(DesktopWindowSystemTest, WineWindowsComeFirstAndEachHandleGoesBackToItsOwnLayer)
{
    FakeWindowSystem wine;
    FakeWindowSystem native;
    DesktopWindowSystem windows(wine, native);
    // The same number in both layers stands for two different windows.
    native.windows["msnmsblclass"] = 5;
    native.windows["xterm"] = 9;
    const WindowSystem::Handle nativeMain = windows.findWindow("msnmsblclass");
    ASSERT_NE(nativeMain, 0u);
    wine.windows["msnmsblclass"] = 5;
    const WindowSystem::Handle wineMain = windows.findWindow("msnmsblclass");
    ASSERT_NE(wineMain, 0u);
    EXPECT_NE(wineMain, nativeMain);
    EXPECT_EQ(windows.findWindow("msnmsblclass"), wineMain) << "a window keeps its handle";
    EXPECT_EQ(windows.findWindow("nothing"), 0u);

    windows.setWindowText(wineMain, "Wine");
    windows.setWindowText(nativeMain, "Native");
    windows.setWindowText(0, "Nobody");
    windows.setWindowText(1234, "Never given");
    EXPECT_EQ(wine.writes, (QList<QPair<WindowSystem::Handle, QByteArray>>{{5, "Wine"}}));
    EXPECT_EQ(native.writes, (QList<QPair<WindowSystem::Handle, QByteArray>>{{5, "Native"}}));
    EXPECT_EQ(windows.windowText(wineMain), "Wine");
    EXPECT_EQ(windows.windowText(1234), QByteArray());

    windows.sendMessage(wineMain, "TryMsnMsgrShutdown", 1, WindowSystem::AddressOfZero);
    windows.postMessage(windows.findWindow("xterm"), "WM_SETFOCUS", 0, 0);
    ASSERT_EQ(wine.messages.size(), 1);
    EXPECT_EQ(wine.messages[0].lParam, WindowSystem::AddressOfZero);
    ASSERT_EQ(native.messages.size(), 1);
    EXPECT_EQ(native.messages[0].window, 9u);

    // The foreground: a Win32 window when one has it, else the native one.
    native.foreground = 9;
    EXPECT_EQ(windows.foregroundWindow(), windows.findWindow("xterm"));
    wine.foreground = 5;
    EXPECT_EQ(windows.foregroundWindow(), wineMain);
    windows.setForegroundWindow(nativeMain);
    EXPECT_EQ(native.foreground, 5u);
}

TEST(DesktopWindowSystemTest, WithoutWineOrItsPrefixTheLayerFindsNothingAndNothingWaits)
{
    QTemporaryDir folder;
    const QString helper = folder.filePath(QLatin1String(WineWindowSystem::HelperName));
    QFile(helper).open(QIODevice::WriteOnly);
    const QList<WineWindowSystem::Setup> setups = {
        {QString(), helper, folder.path()},
        {folder.filePath(QStringLiteral("no-wine")), helper, folder.path()},
        {QStringLiteral("/bin/true"), helper, folder.filePath(QStringLiteral("no-prefix"))},
        {QStringLiteral("/bin/true"), folder.filePath(QStringLiteral("no-helper.exe")),
         folder.path()},
    };
    for (const WineWindowSystem::Setup &setup : setups) {
        WineWindowSystem wine(setup);
        EXPECT_FALSE(wine.available()) << setup.wine.toStdString();
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(wine.findWindow("msnmsblclass"), 0u);
            EXPECT_EQ(wine.windowText(1), QByteArray());
            EXPECT_EQ(wine.foregroundWindow(), 0u);
            wine.setWindowText(1, "x");
            wine.sendMessage(1, "TryMsnMsgrShutdown", 1, WindowSystem::AddressOfZero);
        }
        EXPECT_LT(clock.elapsed(), 100);
        EXPECT_EQ(wine.helperProcessId(), 0);
    }
}

TEST(DesktopWindowSystemTest, AHelperThatNeverAnnouncesItselfIsNotWaitedFor)
{
    // A wine that runs but never gives an answer.
    QTemporaryDir folder;
    const QString helper = folder.filePath(QLatin1String(WineWindowSystem::HelperName));
    QFile(helper).open(QIODevice::WriteOnly);
    const QString hung = folder.filePath(QStringLiteral("wine"));
    QFile script(hung);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec sleep 60\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    WineWindowSystem wine({hung, helper, folder.path()});
    ASSERT_TRUE(wine.available());
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(wine.findWindow("msnmsblclass"), 0u);
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_NE(wine.helperProcessId(), 0) << "still starting";
}
