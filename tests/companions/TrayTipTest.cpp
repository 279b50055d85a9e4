#include "TrayHost.h"

#include <QToolTip>

// In a process of its own: once an icon window has been under the pointer, the toolkit reports
// no more moves of the pointer onto the icon windows that it makes after it, and a tip never
// shows.
TEST_F(TrayHostTest, TheShownTipFollowsTheSignIn)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed";
    settings.setOption("progress", "1");
    settings.setOption("trayicon", "1");
    const QPoint centre = placedIcon();
    ASSERT_FALSE(centre.isNull());
    // The pointer comes onto the icon, moves on it (coming onto a window alone starts no tip)
    // and rests there until its tip shows.
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
    const auto moveTo = [&](int dx) {
        return xdotool({QStringLiteral("mousemove"), QString::number(centre.x() + dx),
                        QString::number(centre.y())});
    };
    ASSERT_TRUE(moveTo(-1));
    ASSERT_TRUE(waitUntil([&] {
        const QWidget *icon = embeddedIcon();
        return icon && icon->underMouse();
    }));
    ASSERT_TRUE(moveTo(0));
    ASSERT_TRUE(waitUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text().toStdString(), "Project Quorvex");

    struct Step
    {
        QByteArray report;
        QString shown;
    };
    const Step steps[] = {
        {"VER", QStringLiteral("Processing version command.\n\nSuggested progress: 5%")},
        {"USR", QStringLiteral("Processing user information.\n\nSuggested progress: 15%")},
        {"Project Quorvex", QStringLiteral("Project Quorvex")},
    };
    for (const Step &step : steps) {
        tray.changetraycaption(step.report);
        EXPECT_TRUE(QToolTip::isVisible()) << step.report.constData();
        EXPECT_EQ(QToolTip::text().toStdString(), step.shown.toStdString())
            << step.report.constData();
    }
}
