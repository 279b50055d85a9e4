/*
 * Runs a modal message box with an empty title and returns the button that closed it.
 */
#include "MessageBox.h"

QMessageBox::StandardButton showUntitledBox(QWidget *parent, QMessageBox::Icon icon,
                                            const QString &text,
                                            QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, QString(), text, buttons, parent);
    return QMessageBox::StandardButton(box.exec());
}
