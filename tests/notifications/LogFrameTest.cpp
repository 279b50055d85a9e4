#include "frmlog.h"

#include <QListWidget>
#include <QPushButton>
#include <cmath>
#include <gtest/gtest.h>
// After gtest, whose names Xlib's macros would clash with.
#include "WindowManager.h"

namespace {

int px(int twips)
{
    return int(std::lround(twips / 15.0));
}

} // namespace

TEST(LogFrameTest, TheMinimumSizeCountsTheFrameTheWindowManagerDraws)
{
    WindowManager manager;
    if (!manager.running())
        GTEST_SKIP() << "openbox is not installed or did not start";
    frmlog log(QStringLiteral(QUORVEX_BIN_DIR));
    log.show();
    ASSERT_TRUE(waitUntil([&] {
        return !manager.frameExtents(log.winId()).isNull() &&
               log.frameGeometry().size() != log.size();
    }));
    const QMargins frame = manager.frameExtents(log.winId());
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    EXPECT_EQ(log.frameGeometry().size() - log.size(), frameSize);
    // The window takes the frame in once the window manager's events about it have come.
    const QSize outerMinimum(px(frmlog::MinimumWidthTwips), px(frmlog::MinimumHeightTwips));
    ASSERT_TRUE(waitUntil([&] { return log.minimumSize() == outerMinimum - frameSize; }));

    // Dragged smaller, the outer size springs back to 6555 x 3810 twips, frame included.
    log.resize(10, 10);
    ASSERT_TRUE(waitUntil([&] { return log.frameGeometry().size() == outerMinimum; }))
        << log.frameGeometry().width() << " x " << log.frameGeometry().height();
    EXPECT_EQ(log.List1()->size(), QSize(px(6205), px(1710)));
    EXPECT_EQ(log.Command1()->pos(), QPoint(px(5155), px(2750)));
    EXPECT_EQ(log.Command2()->pos(), QPoint(px(3655), px(2750)));
}
