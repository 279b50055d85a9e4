#pragma once

#include <Qt>

// A fixed dialog border with a title and a close box, without minimise or maximise buttons.
inline constexpr Qt::WindowFlags FixedDialog = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint |
                                               Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                               Qt::WindowCloseButtonHint;
