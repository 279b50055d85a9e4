#pragma once

#include <QMessageBox>
#include <functional>

// Asks or tells the user. Windows take one of these, so that a test can answer in the user's
// place; the program's own is showUntitledBox.
using MessageBox = std::function<QMessageBox::StandardButton(
    QWidget *parent, QMessageBox::Icon icon, const QString &text,
    QMessageBox::StandardButtons buttons)>;

// A message box with no title of its own, shown until the user answers.
QMessageBox::StandardButton showUntitledBox(QWidget *parent, QMessageBox::Icon icon,
                                            const QString &text,
                                            QMessageBox::StandardButtons buttons);
