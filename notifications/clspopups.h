#pragma once

#include "WindowSystem.h"

#include <QByteArray>
#include <QRect>
#include <QString>
#include <array>
#include <functional>
#include <memory>

class frmpopup;

// The popup manager: up to eleven notifications stacked upward from the bottom-left corner of
// the screen, in as many slots as the screen's height allows. The window that had the keyboard
// focus keeps it.
class clspopups
{
public:
    static constexpr int SlotCount = 11;
    static constexpr int LeftTwips = 255;
    static constexpr int HeightTwips = 1740;

    // The screen and its work area (the screen without a bottom taskbar), in pixels.
    struct ScreenArea
    {
        QRect screen;
        QRect workArea;
    };
    using ScreenSource = std::function<ScreenArea()>;

    // Without a source the primary screen is measured.
    clspopups(WindowSystem &windows, QString programFolder, ScreenSource screens = {});
    ~clspopups();
    clspopups(const clspopups &) = delete;
    clspopups &operator=(const clspopups &) = delete;

    // Places the text in the lowest free slot; false when every slot is busy and it is dropped.
    bool popup(const QByteArray &strmessage);

    // The highest slot a popup may take on this screen; -1 when not even one fits.
    int lastSlot() const;
    // The slot's window, or null while the slot has never been examined.
    frmpopup *slot(int index) const;

private:
    // The strip between the work area's bottom edge and the screen's, in twips.
    int TaskbarHeight(const ScreenArea &area) const;

    WindowSystem &m_windows;
    QString m_programFolder;
    ScreenSource m_screens;
    std::array<std::unique_ptr<frmpopup>, SlotCount> PopupForms;
    WindowSystem::Handle PreviousForeground = 0;
};
