#pragma once

#include <QApplication>
#include <QFont>

// The windows' stored layouts were measured for a small dialog font: the application's family
// at ten pixels keeps their captions inside their labels.
inline QFont dialogFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(10);
    return font;
}
