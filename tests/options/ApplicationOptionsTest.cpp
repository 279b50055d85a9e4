/*
 * Runs the whole application object against fakes to see when it opens the options window and when
 * it lets go of it. A first run opens the window by itself, refuses to close it until OK has
 * stored the settings, and then offers the help. Later openings are ordinary ones that Cancel may
 * close.
 */
#include "Application.h"
#include "Clock.h"
#include "FakeLauncher.h"
#include "FakeMediaPlayer.h"
#include "FakeRegistry.h"
#include "FakeSystemInfo.h"
#include "FakeWindowSystem.h"
#include "FixedClock.h"
#include "Launcher.h"
#include "MediaPlayer.h"
#include "MemorySettingsStore.h"
#include "Registry.h"
#include "SystemInfo.h"
#include "Wait.h"
#include "WindowSystem.h"
#include "frmhelp.h"
#include "frmoptions.h"

#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

const QString Media = QStringLiteral(QUORVEX_MEDIA_DIR);

// Members are built in the order of declaration, so the store, the clock and the fakes have to
// stand before the application that receives them, and they outlive it.
class ApplicationOptionsTest : public testing::Test
{
protected:
    ApplicationOptionsTest()
        : clock(QDateTime(QDate(2026, 12, 19), QTime(9, 30))),
          application(settings, clock, {windows, system, player, registry, launcher},
                      QFileInfo(Media).path(), 0)
    {
    }

    // Answers every box: Yes where it is offered, otherwise OK.
    void answerBoxes(frmoptions *window)
    {
        window->setMessageBox([this](QWidget *, QMessageBox::Icon, const QString &text,
                                     QMessageBox::StandardButtons buttons) {
            texts.append(text);
            return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
    }

    MemorySettingsStore settings;
    FixedClock clock;
    FakeWindowSystem windows;
    FakeSystemInfo system;
    FakeMediaPlayer player;
    FakeRegistry registry;
    FakeLauncher launcher;
    Application application;
    QStringList texts;
};

} // namespace

TEST_F(ApplicationOptionsTest, TheFirstRunHoldsTheWindowUntilOkThenOffersHelp)
{
    ASSERT_TRUE(application.start());
    // A QPointer turns null when the window is deleted, which shows the deletion apart from the
    // application's own pointer.
    QPointer<frmoptions> first = application.options();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->parentWidget(), nullptr);
    EXPECT_FALSE(first->isModal());
    EXPECT_TRUE(first->RestartMessenger);
    application.showOptions();
    EXPECT_EQ(application.options(), first) << "only brought forward";

    answerBoxes(first);
    // Refused with one box: the window is still the application's current one.
    first->close();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(application.options(), first);

    first->Command2()->click();
    // The application forgets the window at once, but the object itself goes later, in the event
    // loop.
    EXPECT_EQ(application.options(), nullptr);
    ASSERT_NE(application.help(), nullptr);
    EXPECT_TRUE(application.help()->isVisible());
    EXPECT_EQ(launcher.programs.size(), 1);
    EXPECT_EQ(settings.option("useristyping"), "False");
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));

    application.showOptions();
    QPointer<frmoptions> second = application.options();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->RestartMessenger) << "the flag outlasts the first window";
    answerBoxes(second);
    second->Command1()->click();
    EXPECT_EQ(application.options(), nullptr);
    // The refused close, the sign-out notice and the help offer make three; the second window's
    // Cancel added none.
    EXPECT_EQ(texts.size(), 3);
    EXPECT_EQ(launcher.programs.size(), 1);
}

TEST_F(ApplicationOptionsTest, AnOrdinaryStartOpensNoOptionsUntilAsked)
{
    // A stored value under this key is what makes this start an ordinary one.
    settings.setOption("useristyping", "True");
    ASSERT_TRUE(application.start());
    EXPECT_EQ(application.options(), nullptr);
    application.showOptions();
    ASSERT_NE(application.options(), nullptr);
    EXPECT_FALSE(application.options()->RestartMessenger);
    application.options()->Command1()->click();
    EXPECT_EQ(application.options(), nullptr);
}
