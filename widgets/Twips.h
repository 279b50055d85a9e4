#pragma once

#include <QRect>
#include <QtMath>

// The windows' stored layouts are in twips; the screen has 15 of them to a pixel.
namespace Twips {

constexpr int PerPixel = 15;

constexpr double fromPixels(int pixels)
{
    return double(pixels) * PerPixel;
}

inline int toPixels(double twips)
{
    return qRound(twips / PerPixel);
}

inline QRect rect(double left, double top, double width, double height)
{
    return QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height));
}

} // namespace Twips
