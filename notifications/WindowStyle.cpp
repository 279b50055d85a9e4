#include "WindowStyle.h"

#include <QWidget>
#include <cmath>
#include <limits>

void SetTopMost(const QString &state, QWidget *window)
{
    if (!window)
        return;
    bool on = false;
    if (state == QLatin1String("Enabled"))
        on = true;
    else if (state != QLatin1String("Disabled"))
        return;
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on)
        return;
    // Changing the flags re-creates the native window, which hides it.
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible)
        window->show();
}

void SetTranslucency(QWidget *window, qint16 &percent)
{
    const double alpha = std::floor(double(percent) * 2.55);
    if (alpha >= std::numeric_limits<qint16>::min() && alpha <= std::numeric_limits<qint16>::max())
        percent = qint16(alpha);
    if (!window || percent < 0 || percent > 255)
        return;
    window->setWindowOpacity(percent / 255.0);
}
