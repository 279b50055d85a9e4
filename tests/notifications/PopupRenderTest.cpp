#include "DialogFont.h"
#include "FakeWindowSystem.h"
#include "Wait.h"
#include "WindowSystem.h"
#include "clspopups.h"
#include "frmpopup.h"

#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// A pixel that the skin does not have there: the ink of a text.
bool ink(const QImage &shown, const QImage &skin, int x, int y)
{
    const QColor a = shown.pixelColor(x, y);
    const QColor b = skin.pixelColor(x, y);
    return qMax(qMax(qAbs(a.red() - b.red()), qAbs(a.green() - b.green())),
                qAbs(a.blue() - b.blue())) > 64;
}

struct Band
{
    int top;
    int bottom;
    int left;
    int right;
};

// The lines of text inside the rectangle, from top to bottom, each with its inked extent.
QList<Band> textLines(const QImage &shown, const QImage &skin, const QRect &area)
{
    QList<Band> bands;
    bool inBand = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int left = -1;
        int right = -1;
        for (int x = area.left(); x <= area.right(); ++x) {
            if (ink(shown, skin, x, y)) {
                if (left < 0)
                    left = x;
                right = x;
            }
        }
        if (left < 0) {
            inBand = false;
            continue;
        }
        if (!inBand)
            bands.append({y, y, left, right});
        Band &band = bands.last();
        band.bottom = y;
        band.left = qMin(band.left, left);
        band.right = qMax(band.right, right);
        inBand = true;
    }
    return bands;
}

} // namespace

TEST(PopupRenderTest, ALongAddressWrapsInsideTheMessageAndIsDrawnWhole)
{
    const QString folder = QStringLiteral(QUORVEX_BIN_DIR);
    const QImage skin =
        QImage(folder + QStringLiteral("/media/popup.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(skin.isNull());
    FakeWindowSystem windows;
    clspopups popups(windows, folder);
    const QString address = QStringLiteral("michael.johnson.longname@hotmail.example");
    ASSERT_EQ(address.size(), 40);
    ASSERT_TRUE(popups.popup(address.toUtf8()));
    frmpopup *form = popups.slot(0);
    form->Timer2_Timer();
    ASSERT_TRUE(waitUntil([&] { return form->windowHandle()->isExposed(); }));

    const QLabel *message = form->Label1();
    EXPECT_EQ(message->font().pixelSize(), dialogFont().pixelSize())
        << "the message uses the dialog font of the other windows";
    // What the screen shows once the message has been drawn on it.
    QImage shown;
    waitUntil([&] {
        shown = form->screen()
                    ->grabWindow(form->winId())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
        return shown.size() == skin.size() &&
               !textLines(shown, skin, message->geometry()).isEmpty();
    });
    ASSERT_EQ(shown.size(), skin.size());

    // Outside the message, the link and the close area the popup is its skin alone.
    const QRect label = message->geometry();
    int strayInk = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QPoint at(x, y);
            if (!label.contains(at) && !form->Label2()->geometry().contains(at) &&
                !form->Image1()->geometry().contains(at) && ink(shown, skin, x, y))
                ++strayInk;
        }
    }
    EXPECT_EQ(strayInk, 0) << "text is drawn beyond the message's edges";

    // Every character is drawn: the lines' inked widths add up to the address's width.
    const QList<Band> lines = textLines(shown, skin, label);
    ASSERT_GE(lines.size(), 2) << "the address does not wrap";
    int drawn = 0;
    for (const Band &line : lines) {
        EXPECT_GT(line.left, label.left());
        EXPECT_LT(line.right, label.right());
        drawn += line.right - line.left + 1;
    }
    const int width = message->fontMetrics().horizontalAdvance(address);
    EXPECT_NEAR(drawn, width, 3 * lines.size());
    EXPECT_LT(lines.last().bottom, label.bottom()) << "the last line is cut";
}
