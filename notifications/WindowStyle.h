#pragma once

#include <QString>
#include <QtGlobal>

class QWidget;

// Puts the window into the always-on-top band ("Enabled") or out of it ("Disabled"); any other
// state changes nothing. A hidden window stays hidden, and nothing moves or resizes.
void SetTopMost(const QString &state, QWidget *window);

// Sets the opacity of the whole window from a percentage. percent is replaced by the alpha value
// it gives (percent x 2.55, rounded down): 100 gives 254. An alpha outside 0..255 leaves the
// opacity as it was; a product outside the 16-bit range leaves percent as it was too.
void SetTranslucency(QWidget *window, qint16 &percent);
