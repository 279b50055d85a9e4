/*
 * Runs the renamer against a real window of a Windows program under wine and reads back what that
 * program reports. The form is loaded before the client starts, so its timers must find the window
 * by themselves. One expected list grows step by step and is compared whole each time, so a
 * repeated, missing or misplaced write fails at the step that caused it.
 */
#include "DesktopWindowSystem.h"
#include "MemorySettingsStore.h"
#include "WineWindowSystem.h"
#include "WineWindows.h"
#include "X11WindowSystem.h"
#include "frmTitle.h"

#include <QCheckBox>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

// The client reports a caption in hex, so "Edited" is expected as 456469746564; an empty one is
// shown as a dash.
QByteArray written(const QByteArray &caption)
{
    return "settext msnmsblclass " + (caption.isEmpty() ? QByteArray("-") : caption.toHex());
}

// What reaches the client's main window after a while in which the renamer's timers run.
QList<QByteArray> settledWrites(WineWindows &client, qsizetype expected)
{
    waitUntil([&] { return client.linesStarting("settext").size() >= expected; }, 10000);
    // The condition is never met, so the full time passes and a surplus write has a chance to show
    // up.
    waitUntil([] { return false; }, 300);
    return client.linesStarting("settext");
}

} // namespace

// The Messenger client as it runs on Linux: a Windows program under wine.
TEST(RenamerWineTest, TheClientsWindowGetsTheCaptionOncePerWindowAndEditAndTheProgress)
{
    REQUIRE_WINE();
    MemorySettingsStore settings;
    settings.setOption("windowrename", "1");
    settings.setOption("windowrenamecaption", "Quorvex at work");
    WineWindowSystem wine({WinePrefix::instance().wine(), QStringLiteral(QUORVEX_WINE_HELPER),
                           WinePrefix::instance().path()});
    X11WindowSystem native;
    DesktopWindowSystem windows(wine, native);
    frmTitle title(settings, windows);
    title.Form_Load();

    WineWindows client;
    ASSERT_NE(client.main(), 0u);
    QList<QByteArray> expected = {written("Quorvex at work")};
    EXPECT_EQ(settledWrites(client, 1), expected);

    title.Text1->setText(QStringLiteral("Edited"));
    title.ChangeTitle();
    expected.append(written("Edited"));
    EXPECT_EQ(settledWrites(client, 2), expected);

    settings.setOption("progress", "1");
    settings.setOption("messengerwindow", "0");
    // Switched off at this point, so the 15% caption must never reach the client; only the 35% one
    // joins the list.
    title.setwindowcaption("Suggested signin progress: 15%");
    settings.setOption("messengerwindow", "1");
    title.setwindowcaption("Suggested signin progress: 35%");
    expected.append(written("Suggested signin progress: 35%"));
    EXPECT_EQ(settledWrites(client, 3), expected) << "the renamer leaves the progress alone";

    // The new window gets the user's caption, not the progress text the old one last showed.
    client.recreate();
    expected.append(written("Edited"));
    EXPECT_EQ(settledWrites(client, 4), expected) << "once on the new window";

    title.Check1->setChecked(false);
    expected.append(written("MSN Messenger"));
    EXPECT_EQ(settledWrites(client, 5), expected);
}
