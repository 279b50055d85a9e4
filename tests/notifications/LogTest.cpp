/*
 * Exercises the log window offscreen: where its controls sit at the minimum and at a larger size,
 * clearing after a question, copying a line, and closing. The fixture swaps the window's message
 * box for a function that notes the question and returns a preset answer, so a button click runs
 * to its end without a person. Expected positions are written in twips and turned into pixels by
 * one helper, which keeps the numbers comparable with the layout.
 */
#include "frmlog.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QListWidget>
#include <QPushButton>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Fifteen twips make one pixel here, rounded to the nearest: 1710 gives 114, and 6205 (413.67)
// gives 414.
int px(int twips)
{
    return int(std::lround(twips / 15.0));
}

class LogTest : public testing::Test
{
protected:
    LogTest() : log(QStringLiteral(QUORVEX_BIN_DIR))
    {
        // A real modal box would block the test inside click(). The icon and buttons are checked
        // at each question, and the text is kept for the test to compare.
        log.setMessageBox([this](QWidget *, QMessageBox::Icon icon, const QString &text,
                                 QMessageBox::StandardButtons buttons) {
            asked << text;
            EXPECT_EQ(icon, QMessageBox::Question);
            EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
            return answer;
        });
    }

    frmlog log;
    QStringList asked;
    QMessageBox::StandardButton answer = QMessageBox::No;
};

} // namespace

TEST_F(LogTest, AtTheMinimumSizeTheControlsSitWhereTheLayoutPutsThem)
{
    log.show();
    // Asks for far less than the minimum, so the size that results is the minimum itself: 6555 /
    // 15 = 437 and 3810 / 15 = 254.
    log.resize(10, 10);
    QCoreApplication::processEvents();
    // Outer size 6555 x 3810 twips: the window cannot get smaller.
    EXPECT_EQ(log.frameGeometry().size(), QSize(437, 254));
    EXPECT_EQ(log.List1()->geometry(), QRect(px(120), px(960), px(6205), px(1710)));
    for (QPushButton *button : {log.Command1(), log.Command2(), log.Command3()})
        EXPECT_EQ(button->y(), px(2750)) << button->text().toStdString();
    EXPECT_EQ(log.Command1()->x(), px(5155));
    EXPECT_EQ(log.Command2()->x(), px(3655));
    EXPECT_EQ(log.Command3()->x(), px(480)) << "the copy button stays at the left";
    EXPECT_EQ(log.Frame1()->pos(), QPoint(px(105), px(3810 - 970)));
    EXPECT_EQ(log.Frame2()->pos(), QPoint(px(6555 - 3300), px(3810 - 980)));
    EXPECT_EQ(log.Frame3()->pos(), QPoint(px(6555 - 1700), px(3810 - 1010)));

    // A larger window: the list grows, the clear and close buttons follow the right edge.
    log.resize(600, 400);
    QCoreApplication::processEvents();
    // Back to twips, since the offsets below are in twips. With a width of 600 pixels W is 9000,
    // and the list gets 8650 twips, which is 577 pixels.
    const int W = log.frameGeometry().width() * 15;
    const int H = log.frameGeometry().height() * 15;
    EXPECT_EQ(log.List1()->size(), QSize(px(W - 350), px(H - 2100)));
    EXPECT_EQ(log.Command1()->pos(), QPoint(px(W - 1400), px(H - 1060)));
    EXPECT_EQ(log.Command2()->pos(), QPoint(px(W - 2900), px(H - 1060)));
    EXPECT_EQ(log.Command3()->pos(), QPoint(px(480), px(H - 1060)));
}

TEST_F(LogTest, ClearAsksFirst)
{
    log.appendLine(QStringLiteral("ann@example.com has signed out. (10:00:00)"));
    log.appendLine(QStringLiteral("bob@example.com has left the conversation. (10:01:00)"));
    answer = QMessageBox::No;
    log.Command2()->click();
    EXPECT_EQ(asked, QStringList({"Are you sure you want to clear the log?"}));
    EXPECT_EQ(log.List1()->count(), 2);

    answer = QMessageBox::Yes;
    log.Command2()->click();
    EXPECT_EQ(log.List1()->count(), 0);
    log.Command2()->click();
    EXPECT_EQ(asked.size(), 3) << "an empty log still asks";
}

TEST_F(LogTest, CopyPutsTheSelectedLineOrNothingOnTheClipboard)
{
    log.appendLine(QStringLiteral("one"));
    log.appendLine(QStringLiteral("two"));
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("held before"));
    // No line is selected yet, so the copy replaces the held text with an empty one instead of
    // leaving it.
    log.Command3()->click();
    EXPECT_EQ(clipboard->text(), QString());

    log.List1()->setCurrentRow(1);
    log.Command3()->click();
    EXPECT_EQ(clipboard->text(), QStringLiteral("two"));
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(LogTest, ClosingHidesAndKeepsTheLines)
{
    log.appendLine(QStringLiteral("before it was shown"));
    log.show();
    QCloseEvent close;
    // Sent directly so that the event can be read afterwards: the window must ignore it and hide
    // itself, keeping its lines.
    QCoreApplication::sendEvent(&log, &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_FALSE(log.isVisible());
    log.appendLine(QStringLiteral("while hidden"));
    log.show();
    log.Command1()->click();
    EXPECT_FALSE(log.isVisible());
    ASSERT_EQ(log.List1()->count(), 2);
    EXPECT_EQ(log.List1()->item(1)->text(), QStringLiteral("while hidden"));
    EXPECT_EQ(log.windowTitle(), QStringLiteral("Project Quorvex - Log"));
}
