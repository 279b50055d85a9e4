/*
 * Lays out and draws the label's text itself in place of QLabel's painting, starting at the top of
 * the contents rectangle whatever the vertical alignment.
 */
#include "WrappingLabel.h"

#include <QPainter>
#include <QTextLayout>

void WrappingLabel::paintEvent(QPaintEvent *)
{
    const QRect area = contentsRect();
    QString shown = text();
    // QTextLayout breaks lines at a line separator, not at a newline character.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(shown, font());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width comes first: it decides how much text this line takes and where the next
        // begins.
        line.setLineWidth(area.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();

    QPainter painter(this);
    painter.setClipRect(area);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, area.topLeft());
}
