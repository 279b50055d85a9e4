/*
 * Defines the logging categories; their QtWarningMsg threshold keeps debug and info messages
 * silent until rules enable them.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcRelay, "quorvex.relay", QtWarningMsg)
Q_LOGGING_CATEGORY(lcListener, "quorvex.listener", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWine, "quorvex.wine", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlayer, "quorvex.player", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDesktop, "quorvex.desktop", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSettings, "quorvex.settings", QtWarningMsg)
