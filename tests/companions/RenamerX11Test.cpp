#include "MemorySettingsStore.h"
#include "X11Helper.h"
#include "X11WindowSystem.h"
#include "frmTitle.h"

#include <QCheckBox>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

// The real layer, counting the captions it is asked to write on existing windows.
class CountingWindowSystem : public X11WindowSystem
{
public:
    void setWindowText(Handle window, const QByteArray &caption) override
    {
        if (window != 0)
            ++writes;
        X11WindowSystem::setWindowText(window, caption);
    }
    int writes = 0;
};

} // namespace

TEST(RenamerX11Test, TheMessengerWindowGetsTheCaptionOncePerWindowAndEdit)
{
    MemorySettingsStore settings;
    settings.setOption("windowrename", "1");
    settings.setOption("windowrenamecaption", "Quorvex at work");
    CountingWindowSystem windows;
    ASSERT_TRUE(windows.connected());
    frmTitle title(settings, windows);
    title.Form_Load();

    {
        X11Helper messenger({QStringLiteral("--frame")});
        ASSERT_NE(messenger.window(), 0u);
        ASSERT_TRUE(waitUntil([&] { return windows.writes == 1; }));
        EXPECT_EQ(windows.windowText(messenger.window()), "Quorvex at work");

        // Someone else's caption stays on the same window.
        windows.X11WindowSystem::setWindowText(messenger.window(), "MSN Messenger");
        QThread::msleep(150);
        QCoreApplication::processEvents();
        EXPECT_EQ(windows.writes, 1);
        EXPECT_EQ(windows.windowText(messenger.window()), "MSN Messenger");

        title.Text1->setText(QStringLiteral("Edited"));
        title.ChangeTitle();
        ASSERT_TRUE(waitUntil([&] { return windows.writes == 2; }));
        EXPECT_EQ(windows.windowText(messenger.window()), "Edited");

        settings.setOption("progress", "1");
        settings.setOption("messengerwindow", "0");
        title.setwindowcaption("Suggested signin progress: 15%");
        EXPECT_EQ(windows.windowText(messenger.window()), "Edited");
        settings.setOption("messengerwindow", "1");
        title.setwindowcaption("Suggested signin progress: 15%");
        EXPECT_EQ(windows.windowText(messenger.window()), "Suggested signin progress: 15%");
    }

    // The client restarts: its new window is renamed too. (The server may give it the old
    // window's number, so it comes up only once the old one has been seen gone.)
    ASSERT_TRUE(waitUntil([&] { return title.RenamedWindow() == 0; }));
    X11Helper restarted;
    ASSERT_NE(restarted.window(), 0u);
    ASSERT_TRUE(waitUntil([&] { return windows.windowText(restarted.window()) == "Edited"; }));
    const int before = windows.writes;

    title.Check1->setChecked(false);
    EXPECT_EQ(windows.windowText(restarted.window()), "MSN Messenger");
    EXPECT_EQ(windows.writes, before + 1);
}
