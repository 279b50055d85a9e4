/*
 * Shows a message in the first slot whose window is not tagged "t", the mark of a busy slot.
 * Windows are created when a slot is first needed and then kept for reuse. Positions are worked
 * out in twips and turned into pixels at the end.
 */
#include "clspopups.h"

#include "Twips.h"

#include "WindowStyle.h"
#include "frmpopup.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {

clspopups::ScreenArea primaryScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return {screen->geometry(), screen->availableGeometry()};
}

} // namespace

clspopups::clspopups(WindowSystem &windows, QString programFolder, ScreenSource screens)
    : m_windows(windows), m_programFolder(std::move(programFolder)),
      m_screens(screens ? std::move(screens) : ScreenSource(primaryScreen))
{
}

clspopups::~clspopups() = default;

frmpopup *clspopups::slot(int index) const
{
    return index >= 0 && index < SlotCount ? PopupForms[size_t(index)].get() : nullptr;
}

int clspopups::lastSlot() const
{
    const double screenTwips = double(m_screens().screen.height()) * Twips::PerPixel;
    // A screen 16200 twips high gives 9.31 - 2, rounded down to 7, so slots 0 to 7. A negative
    // result means popup's loop never runs.
    const int last = int(std::floor(screenTwips / HeightTwips - 2));
    return std::min(last, SlotCount - 1);
}

int clspopups::TaskbarHeight(const ScreenArea &area) const
{
    // Measured from the screen's own top, which need not be 0 on a multi-screen desktop.
    const int workBottom = area.workArea.y() + area.workArea.height() - area.screen.y();
    return int(std::lround(double(area.screen.height() - workBottom) * Twips::PerPixel));
}

bool clspopups::popup(const QByteArray &strmessage)
{
    // Read before the popup is shown, since showing it may change the answer.
    PreviousForeground = m_windows.foregroundWindow();
    const ScreenArea area = m_screens();
    const int last = lastSlot();
    for (int index = 0; index <= last; ++index) {
        std::unique_ptr<frmpopup> &form = PopupForms[size_t(index)];
        if (!form)
            form = std::make_unique<frmpopup>(m_programFolder);
        if (form->tag() == QLatin1String("t"))
            continue;

        form->Form_Load();
        form->setTag(QStringLiteral("t"));
        form->setMessage(QString::fromUtf8(strmessage));
        const int screenTwips = area.screen.height() * Twips::PerPixel;
        // With 16200 twips and a taskbar of 600, slot 0 starts at 13860 and slot 1 at 12120.
        const int topTwips = screenTwips - HeightTwips * (index + 1) - TaskbarHeight(area);
        form->move(area.screen.x() + LeftTwips / Twips::PerPixel,
                   area.screen.y() + topTwips / Twips::PerPixel);
        SetTopMost(QStringLiteral("Enabled"), form.get());
        if (!form->Timer1().isActive())
            form->Timer1().start();
        // Opacity 0 is set before show, so the popup does not flash up before fading in.
        qint16 transparent = 0;
        SetTranslucency(form.get(), transparent);
        form->FadeIn();
        form->show();
        // The window that had the focus is told it has it still.
        m_windows.postMessage(PreviousForeground, "WM_SETFOCUS", 0, 0);
        m_windows.postMessage(PreviousForeground, "WM_SETFOCUS", 0, 0);
        return true;
    }
    return false;
}
