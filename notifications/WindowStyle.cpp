/*
 * Changes a window's stacking and opacity through Qt, doing nothing to a null window.
 */
#include "WindowStyle.h"

#include <QWidget>
#include <QWindow>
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
    Qt::WindowFlags flags = window->windowFlags();
    // Leaving early spares a window already in the wanted state.
    if (flags.testFlag(Qt::WindowStaysOnTopHint) == on)
        return;
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow *native = window->windowHandle()) {
        // setWindowFlags would re-create the native window, hiding it; this changes it in place.
        window->overrideWindowFlags(flags);
        native->setFlags(flags);
    } else {
        // Without a native window there is nothing on screen to disturb.
        window->setWindowFlags(flags);
    }
}

void SetTranslucency(QWidget *window, qint16 &percent)
{
    // 50 gives 127, an opacity of about 0.498. A product beyond 16 bits needs a percent that the
    // range check below rejects anyway.
    const double alpha = std::floor(double(percent) * 2.55);
    if (alpha >= std::numeric_limits<qint16>::min() && alpha <= std::numeric_limits<qint16>::max())
        percent = qint16(alpha);
    if (!window || percent < 0 || percent > 255)
        return;
    window->setWindowOpacity(percent / 255.0);
}
