/*
 * One object fills in both window interfaces with bodies that do nothing, so a relay process
 * without a display, such as the player benchmark's host, can hand it to frmMain and RelayContext
 * alike; it keeps no state, so calls may come in any order.
 */
#pragma once

#include "Forms.h"
#include "RelayWindows.h"

// The windows of a relay that runs without any: every request is answered with nothing.
class NoForms : public Forms, public RelayWindows
{
public:
    void showTray() override {}
    void unloadTray() override {}
    void changetraycaption(const QByteArray &) override {}
    void loadNotes() override {}
    void showNotes() override {}
    void appendNote(const QByteArray &) override {}
    // True tells the caller that the notes were saved, though nothing is written.
    bool savenotes() override { return true; }
    void loadTitle() override {}
    void hideTitle() override {}
    QByteArray renameCaption() override { return "MSN Messenger"; }
    void setwindowcaption(const QByteArray &) override {}
    void popup(const QByteArray &) override {}
    void appendLog(const QString &) override {}
    void showLog() override {}
    void setRestartMessenger(bool) override {}
    void showOptions() override {}
    void showHelp() override {}
    void showAbout() override {}
    void critical(const QString &) override {}
    void endProgram() override {}
};
