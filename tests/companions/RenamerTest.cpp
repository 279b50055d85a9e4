/*
 * Checks the renamer form against an in-memory settings store and a fake window system that
 * records each caption written. Settings are placed first, then Form_Load() reads them; from there
 * a watch timer looks for the Messenger window and an apply timer writes the caption when one is
 * due. Tests call the watch handler themselves but let the apply timer fire on its own. The number
 * of writes matters as much as their text, because a caption must go out once per window or edit
 * and not be repeated.
 */
#include "FakeWindowSystem.h"
#include "MemorySettingsStore.h"
#include "Wait.h"
#include "frmTitle.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

class RenamerTest : public testing::Test
{
protected:
    RenamerTest() : title(settings, windows) {}

    // A handle of 0 stands for no window, so messengerOpens(0) closes the Messenger.
    void messengerOpens(WindowSystem::Handle handle) { windows.windows["msnmsblclass"] = handle; }
    // The watch tick notices, and the apply tick it arms writes.
    void tick()
    {
        // When nothing is due the apply timer stays idle and there is nothing to wait for;
        // otherwise it stops itself after its tick.
        title.Timer2_Timer();
        if (title.Timer1().isActive()) {
            ASSERT_TRUE(waitUntil([&] { return !title.Timer1().isActive(); }));
        }
    }
    QList<QByteArray> written() const
    {
        QList<QByteArray> captions;
        for (const auto &write : windows.writes)
            captions << write.second;
        return captions;
    }

    // The form is built from the two members above it, so they must be declared first.
    MemorySettingsStore settings;
    FakeWindowSystem windows;
    frmTitle title;
};

} // namespace

TEST_F(RenamerTest, AFirstStartStoresTheMissingValues)
{
    title.Form_Load();
    // The stored caption is empty, and comparing it with an empty array would not by itself prove
    // that an entry was made.
    EXPECT_TRUE(settings.contains(Settings::Options, "windowrenamecaption"));
    EXPECT_EQ(settings.option("windowrenamecaption"), QByteArray());
    EXPECT_EQ(settings.option("windowrename"), "0");
    EXPECT_FALSE(title.Check1->isChecked());
    EXPECT_EQ(title.Text1->text(), QString());
    // The text box is empty, yet the caption in force is the Messenger's own.
    EXPECT_EQ(title.renameCaption(), "MSN Messenger");
    EXPECT_TRUE(title.Timer2().isActive());
    EXPECT_EQ(title.Timer2().interval(), 50);
    EXPECT_FALSE(title.Timer1().isActive()) << "nothing is due, so nothing polls";
}

TEST_F(RenamerTest, EachNewMessengerWindowGetsTheCaptionOnce)
{
    settings.setOption("windowrename", "1");
    settings.setOption("windowrenamecaption", "Chatting");
    messengerOpens(5);
    title.Form_Load();
    EXPECT_EQ(windows.writes, (QList<QPair<WindowSystem::Handle, QByteArray>>{{5, "Chatting"}}))
        << "written while loading";
    EXPECT_EQ(title.RenamedWindow(), 5u);
    EXPECT_EQ(title.renameCaption(), "Chatting");

    // The progress display writes meanwhile: the renamer leaves that alone on the same window.
    windows.setWindowText(5, "Suggested signin progress: 35%");
    tick();
    tick();
    EXPECT_EQ(windows.writes.size(), 2);

    // The window has to be seen gone before the next one opens; RenamedWindow() falls back to 0
    // here.
    messengerOpens(0);
    tick();
    EXPECT_EQ(title.RenamedWindow(), 0u);
    messengerOpens(9);
    tick();
    // The second tick on window 9 must add nothing: one write for window 5, one by the test and
    // one for window 9 make 3.
    tick();
    EXPECT_EQ(windows.writes.last(), (QPair<WindowSystem::Handle, QByteArray>{9, "Chatting"}));
    EXPECT_EQ(windows.writes.size(), 3);
    EXPECT_FALSE(title.Timer1().isActive());
}

TEST_F(RenamerTest, AnEditIsStoredAndWrittenAtTheNextApplyTick)
{
    settings.setOption("windowrename", "1");
    settings.setOption("windowrenamecaption", "Chatting");
    messengerOpens(5);
    title.Form_Load();
    title.Text1->setText(QStringLiteral("Away for lunch"));
    EXPECT_EQ(settings.option("windowrenamecaption"), "Away for lunch") << "stored at once";
    EXPECT_EQ(windows.writes.size(), 1) << "a change alone does not write";
    // ChangeTitle() does not write either; it arms the apply timer, which fires 1 ms later.
    title.ChangeTitle();
    EXPECT_TRUE(title.Timer1().isActive());
    EXPECT_EQ(title.Timer1().interval(), 1);
    ASSERT_TRUE(waitUntil([&] { return windows.writes.size() == 2; }));
    EXPECT_EQ(windows.captions[5], "Away for lunch");

    title.Text1->setText(QString());
    title.ChangeTitle();
    ASSERT_TRUE(waitUntil([&] { return windows.writes.size() == 3; }));
    EXPECT_EQ(windows.captions[5], QByteArray()) << "an empty caption is written too";
}

TEST_F(RenamerTest, SwitchingOffRestoresTheMessengerCaption)
{
    settings.setOption("windowrename", "1");
    settings.setOption("windowrenamecaption", "Chatting");
    messengerOpens(5);
    title.Form_Load();
    title.Check1->setChecked(false);
    EXPECT_EQ(settings.option("windowrename"), "0");
    EXPECT_EQ(settings.option("windowrenamecaption"), "MSN Messenger");
    EXPECT_EQ(title.Text1->text(), QStringLiteral("MSN Messenger"));
    // The restoring write happens during setChecked() itself, so no tick is needed before this
    // check.
    EXPECT_EQ(windows.captions[5], "MSN Messenger");

    // While off, neither a new window nor an edit writes.
    messengerOpens(6);
    tick();
    title.ChangeTitle();
    EXPECT_FALSE(title.Timer1().isActive());
    EXPECT_EQ(windows.writes.size(), 2);

    // Back on with a write due (the window changed): it is written at once.
    title.Check1->setChecked(true);
    // The box was reset when the renamer was switched off, so window 6 gets "MSN Messenger" and
    // not "Chatting".
    EXPECT_EQ(settings.option("windowrename"), "1");
    ASSERT_TRUE(waitUntil([&] { return windows.writes.size() == 3; }));
    EXPECT_EQ(windows.writes.last(), (QPair<WindowSystem::Handle, QByteArray>{6, "MSN Messenger"}));
}

TEST_F(RenamerTest, SwitchingOffWithoutAMessengerWindowStillUpdatesTheBox)
{
    settings.setOption("windowrename", "1");
    settings.setOption("windowrenamecaption", "Chatting");
    title.Form_Load();
    title.Check1->setChecked(false);
    // With no window there is nothing to write to, but the stored caption is still reset.
    EXPECT_TRUE(windows.writes.isEmpty());
    EXPECT_EQ(settings.option("windowrenamecaption"), "MSN Messenger");
}

TEST_F(RenamerTest, ProgressCaptionsNeedBothSwitches)
{
    settings.setOption("windowrename", "1");
    messengerOpens(5);
    title.Form_Load();
    ASSERT_TRUE(title.RenameApplied());
    // Drops the write made while loading, so that the loop counts progress captions alone.
    windows.writes.clear();
    struct Case
    {
        const char *progress;
        const char *messengerwindow;
        bool written;
    };
    // Both values must be exactly "1"; empty, "0" and even "1 " with a trailing blank count as
    // off.
    const Case cases[] = {{"1", "1", true},  {"1", "0", false}, {"1", "", false},
                          {"0", "1", false}, {"", "1", false},  {"1 ", "1", false}};
    for (const Case &c : cases) {
        windows.writes.clear();
        settings.setOption("progress", c.progress);
        settings.setOption("messengerwindow", c.messengerwindow);
        title.setwindowcaption("Suggested signin progress: 5%");
        EXPECT_EQ(windows.writes.size(), c.written ? 1 : 0)
            << c.progress << "/" << c.messengerwindow;
    }
    EXPECT_TRUE(title.RenameApplied()) << "a progress caption asks for no rename";
    EXPECT_EQ(title.RenamedWindow(), 5u);
}

TEST_F(RenamerTest, ARefusedStoreChangesNothingElse)
{
    settings.setOption("windowrename", "1");
    settings.setOption("windowrenamecaption", "Chatting");
    messengerOpens(5);
    // Set after the options above, which would otherwise be refused as well.
    settings.setFailWrites(true);
    title.Form_Load();
    title.Check1->setChecked(false);
    // The box and the window must follow the switch even though its new values cannot be stored.
    EXPECT_EQ(title.Text1->text(), QStringLiteral("MSN Messenger"));
    EXPECT_EQ(windows.captions[5], "MSN Messenger");
}

TEST_F(RenamerTest, ClosingOnlyHides)
{
    title.Form_Load();
    title.show();
    QCloseEvent close;
    QCoreApplication::sendEvent(&title, &close);
    // The event is refused, so the form stays alive and can be shown again.
    EXPECT_FALSE(close.isAccepted());
    EXPECT_FALSE(title.isVisible());
    EXPECT_EQ(title.Text1->maxLength(), 100);
}
