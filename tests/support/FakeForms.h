/*
 * Answers each request at once and keeps a trace of it that a test can compare afterwards.
 * Requests without text go by name into one shared list, so their order among themselves is kept.
 * Those that carry text go into lists of their own, so their order against the named ones is lost.
 */
#pragma once

#include "Forms.h"

#include <QList>
#include <QStringList>

// Records what the start-up form asks of the windows.
class FakeForms : public Forms
{
public:
    void showTray() override { calls << QStringLiteral("showTray"); }
    void unloadTray() override { calls << QStringLiteral("unloadTray"); }
    void changetraycaption(const QByteArray &newcaption) override { trayCaptions << newcaption; }
    void loadNotes() override { calls << QStringLiteral("loadNotes"); }
    void showNotes() override { calls << QStringLiteral("showNotes"); }
    void loadTitle() override { calls << QStringLiteral("loadTitle"); }
    void hideTitle() override { calls << QStringLiteral("hideTitle"); }
    QByteArray renameCaption() override
    {
        // Leaves no trace in the lists; renameText counts only while renameOn is set, even when it
        // is empty.
        return renameOn ? renameText : QByteArray("MSN Messenger");
    }
    void setwindowcaption(const QByteArray &newcaption) override { windowCaptions << newcaption; }
    void popup(const QByteArray &message) override { popups << message; }
    void appendLog(const QString &line) override { logLines << line; }
    void showLog() override { calls << QStringLiteral("showLog"); }
    void setRestartMessenger(bool on) override
    {
        // The list shows how often this was asked, the flag only the last value: on, then off
        // leaves two entries and false.
        restartMessenger = on;
        calls << QStringLiteral("setRestartMessenger");
    }
    void showOptions() override { calls << QStringLiteral("showOptions"); }
    void showHelp() override { calls << QStringLiteral("showHelp"); }
    void showAbout() override { calls << QStringLiteral("showAbout"); }
    void critical(const QString &text) override { criticals << text; }
    void endProgram() override
    {
        // Returns to the caller, so code after the request still runs.
        ended = true;
        calls << QStringLiteral("endProgram");
    }

    QStringList calls;
    QList<QByteArray> trayCaptions;
    QList<QByteArray> windowCaptions;
    QList<QByteArray> popups;
    QStringList logLines;
    QStringList criticals;
    bool renameOn = false;
    QByteArray renameText;
    bool restartMessenger = false;
    bool ended = false;
};
