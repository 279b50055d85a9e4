/*
 * Tests the options window together with the real renamer and library, on top of a recording
 * settings store and fakes for the system. Each test first puts values in the store and loads the
 * renamer, then opens the window, works its controls and checks the store, the messenger's
 * caption, the message boxes and the messages sent. Two paths run through it: OK stores the
 * window's own keys followed by the renamer's, while edits on the rename page are stored and
 * applied at once, so Cancel does not undo them. On a first run a shared flag blocks closing until
 * a valid OK, which then also restarts the messenger. The window deletes itself in the event loop,
 * so tests wait for that before going on.
 */
#include "FakeLauncher.h"
#include "FakeMediaPlayer.h"
#include "FakeRegistry.h"
#include "FakeSystemInfo.h"
#include "FakeWindowSystem.h"
#include "FlashButton.h"
#include "FlashPlayer.h"
#include "Launcher.h"
#include "Library.h"
#include "MediaPlayer.h"
#include "MemorySettingsStore.h"
#include "Registry.h"
#include "SystemInfo.h"
#include "Wait.h"
#include "WindowSystem.h"
#include "frmTitle.h"
#include "frmoptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString Media = QStringLiteral(QUORVEX_MEDIA_DIR);
// The section numbers in use, in the order of the buttons from top to bottom. There is no 3, so a
// section's number and its row differ from there on.
const QList<int> Sections = {0, 1, 2, 4, 5};
// Arbitrary handles; they only have to differ from each other and from 0, which stands for no
// window.
constexpr WindowSystem::Handle Messenger = 5;
constexpr WindowSystem::Handle Hidden = 9;

using Write = QPair<QByteArray, QByteArray>;

// Keeps every write in order, and can refuse one key.
class RecordingStore : public MemorySettingsStore
{
public:
    bool WriteSetting(const QByteArray &section, const QByteArray &key,
                      const QByteArray &value) override
    {
        // Noted before a refusal, so the list shows what was attempted and not what was stored.
        // Writes to other sections are left out.
        if (section == Settings::Options)
            writes.append({key, value});
        if (key == refusedKey)
            return false;
        return MemorySettingsStore::WriteSetting(section, key, value);
    }

    // The keys without their values, in writing order and with repeats, for tests that check only
    // the sequence.
    QList<QByteArray> keysWritten() const
    {
        QList<QByteArray> keys;
        for (const Write &write : writes)
            keys.append(write.first);
        return keys;
    }

    QList<Write> writes;
    QByteArray refusedKey;
};

// The keys OK writes, in its order.
const QList<QByteArray> OkKeys = {
    "initialStatus",   "useristyping",    "alertoffline", "alertopenwindow", "alertclosewindow",
    "alertjoinwindow", "constants",       "timestamp",    "callby",          "preventtypo",
    "progress",        "messengerwindow", "trayicon",     "lastthing",       "tsprefix",
    "tspostfix",       "tscolor",
};

// One message box as it was asked for. The two counts freeze the state of the outside world at
// that moment, which lets a test prove the order of messages, boxes and program starts.
struct Box
{
    QMessageBox::Icon icon;
    QString text;
    QMessageBox::StandardButtons buttons;
    bool withParent;
    // What had happened outside when the box came up.
    qsizetype messagesSent;
    qsizetype programsStarted;
};

const QString GuardText =
    QStringLiteral("Please select some settings before running Project Quorvex");
const QString StatusText = QStringLiteral("Please select an inital sign in status.");
const QString SignOutText =
    QStringLiteral("You are about to be signed out of MSN Messenger.\n\n"
                   "Please click \"OK\" once you are fully signed out of MSN Messenger.");
const QString HelpText = QStringLiteral("This is your first time using Project Quorvex.\n\n"
                                        "Would you like to view the help dialog to understand \n"
                                        "all of Project Quorvex's Features?");

// The window gets references to these members, so they are declared before it and one set serves
// several windows in turn. That is how a test can reopen the window on the values the previous one
// stored.
class OptionsTest : public testing::Test
{
protected:
    OptionsTest() : library(settings, system, player, registry, launcher), title(settings, windows)
    {
        // The first window carries the caption that the renamer changes; the second receives the
        // shutdown message of a first run.
        windows.windows["msnmsblclass"] = Messenger;
        windows.windows["MSNHiddenWindowClass"] = Hidden;
    }
    // The pointer is null if the window has already deleted itself, so nothing is deleted twice.
    ~OptionsTest() override { delete window; }

    // The renamer as the start-up leaves it, from what the store holds now.
    void loadRenamer(const QByteArray &rename, const QByteArray &caption)
    {
        // Both values must be in the store before Form_Load, which reads them.
        settings.setOption("windowrename", rename);
        settings.setOption("windowrenamecaption", caption);
        title.Form_Load();
    }

    // Replaces any window left from before, so a loop can open one per case. The window is made
    // but not shown; tests that need real mouse or focus handling call show() afterwards.
    frmoptions *open()
    {
        delete window;
        window = new frmoptions(
            {settings, title, library, windows, launcher, [this] { ++helpShown; }, Media},
            restartMessenger);
        window->setMessageBox([this](QWidget *parent, QMessageBox::Icon icon, const QString &text,
                                     QMessageBox::StandardButtons buttons) {
            // The counts are taken before the answer is returned, so they hold what had been done
            // up to this box.
            boxes.append({icon, text, buttons, parent != nullptr, windows.messages.size(),
                          launcher.programs.size()});
            // Answers are used up in the order of the boxes; once the list is empty each box gets
            // OK.
            return answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
        });
        // Opening can itself store a caption, as it does with renaming off. Forgetting those
        // writes leaves only what the test's own actions cause.
        settings.writes.clear();
        return window;
    }

    void show()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // The window lets go of itself once control is back in the event loop.
    void waitUntilGone()
    {
        ASSERT_TRUE(waitUntil([&] { return window.isNull(); }));
    }

    // The renamer's apply tick has run.
    void applyTick()
    {
        // The renamer writes the messenger's caption from a timer, so the caption can be checked
        // only once that timer has stopped.
        ASSERT_TRUE(waitUntil([&] { return !title.Timer1().isActive(); }));
    }

    QList<int> shownSections() const
    {
        QList<int> shown;
        for (int index : Sections) {
            // isHidden() reports a section's own state. isVisible() would be false for every
            // section as long as the window itself has not been shown.
            if (!window->Frame2(index)->isHidden())
                shown.append(index);
        }
        return shown;
    }

    // The four switches of section 0 come first, then the four of section 4; the click test pairs
    // this order with its own list of sections.
    QList<QLabel *> toggles() const
    {
        return {window->Label1(), window->Label21(), window->Label6(), window->Label12(),
                window->Label2(), window->Label4(),  window->Label3(), window->Label15()};
    }

    RecordingStore settings;
    FakeWindowSystem windows;
    FakeSystemInfo system;
    FakeMediaPlayer player;
    FakeRegistry registry;
    FakeLauncher launcher;
    Library library;
    frmTitle title;
    // Shared with the window, which sets it to false after a valid first-run OK. It outlives the
    // window, so the next one opened here is an ordinary one.
    bool restartMessenger = false;
    // Becomes null when the window deletes itself, which is what waitUntilGone() looks for.
    QPointer<frmoptions> window;
    QList<Box> boxes;
    QList<QMessageBox::StandardButton> answers;
    int helpShown = 0;
};

// Colour and text must agree. A label that has one without the other is neither on nor off, so
// tests check both functions instead of negating one.
bool isOn(const QLabel *label)
{
    return frmoptions::foreColor(label) == QColor(Qt::black) &&
           label->text() == QStringLiteral("Enabled");
}

bool isOff(const QLabel *label)
{
    return frmoptions::foreColor(label) == QColor(Qt::red) &&
           label->text() == QStringLiteral("Disabled");
}

} // namespace

TEST_F(OptionsTest, OpensOnGeneralOptionsWithItsBannersAndButtons)
{
    loadRenamer("0", "");
    open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Project Quorvex - Options"));
    EXPECT_EQ(window->size(), QSize(559, 403));
    EXPECT_EQ(window->parentWidget(), nullptr);
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->LastSection(), 5);
    EXPECT_EQ(shownSections(), QList<int>({0}));
    // The gap in the numbering gives null for the button and the frame, though the last section is
    // 5.
    EXPECT_EQ(window->UserControl11(3), nullptr);
    EXPECT_EQ(window->Frame2(3), nullptr);

    const QStringList captions = {"   General Options", "   Signing In", "   Timestamp Messages",
                                  "   Alerts", "   Window Rename"};
    for (int row = 0; row < Sections.size(); ++row) {
        const FlashButton *button = window->UserControl11(Sections[row]);
        EXPECT_EQ(button->Caption(), captions[row]);
        EXPECT_EQ(button->Icon().size(), QSize(32, 32));
        // Placed by row, not by section number: section 4 is row 3, so its button is at 72 + 120 =
        // 192.
        EXPECT_EQ(button->geometry(), QRect(8, 72 + 40 * row, 171, 35));
    }
    for (const char *name :
         {"generaloptions", "signingin", "tsmessages", "alerts", "windowrename"}) {
        SCOPED_TRACE(name);
        const FlashPlayer *banner = window->banner(QString::fromLatin1(name));
        ASSERT_NE(banner, nullptr);
        // Each banner's movie is named after it, in the media folder the window was given.
        EXPECT_EQ(banner->movie(), Media + QStringLiteral("/%1.swf").arg(name));
        EXPECT_TRUE(banner->isLoaded());
        EXPECT_EQ(banner->windowMode(), FlashPlayer::WindowMode::Window);
        EXPECT_EQ(banner->geometry(), QRect(8, 8, 250, 46));
    }
    EXPECT_EQ(window->Command1()->text(), QStringLiteral("&Cancel"));
    EXPECT_EQ(window->Command2()->text(), QStringLiteral("&OK"));
    EXPECT_FALSE(window->Command1()->isDefault() || window->Command2()->isDefault());
    EXPECT_FALSE(window->mwi()->pixmap().isNull());
    EXPECT_FALSE(window->Image15()->pixmap().isNull());
}

TEST_F(OptionsTest, TextsFitTheirPlaces)
{
    loadRenamer("1", "Chatting");
    open();
    for (QLabel *label : window->findChildren<QLabel *>()) {
        // Labels that hold a picture have no text to measure.
        if (label->pixmap().isNull()) {
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_LE(label->sizeHint().width(), label->width());
            EXPECT_LE(label->fontMetrics().height(), label->height());
        }
    }
    // A tick box or option: its text beside the indicator.
    const auto textRoom = [](QAbstractButton *button, QStyle::SubElement element) {
        QStyleOptionButton option;
        option.initFrom(button);
        // initFrom() copies only the general widget state, so the text has to be set by hand
        // before the style can work out its place.
        option.text = button->text();
        return button->style()->subElementRect(element, &option, button);
    };
    // Tick boxes and options ask the style for different elements, so each button is paired with
    // its own.
    QList<QPair<QAbstractButton *, QStyle::SubElement>> buttons;
    for (QCheckBox *box : window->findChildren<QCheckBox *>())
        buttons.append({box, QStyle::SE_CheckBoxContents});
    for (QRadioButton *option : window->findChildren<QRadioButton *>())
        buttons.append({option, QStyle::SE_RadioButtonContents});
    for (const auto &[button, element] : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QRect room = textRoom(button, element);
        // Compared with the room beside the indicator, not with the whole width, which would let
        // the end of a text be cut off.
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), room.width());
        EXPECT_LE(button->fontMetrics().height(), button->height());
    }
}

TEST_F(OptionsTest, TwoClicksOnAToggleGiveBackItsFirstState)
{
    loadRenamer("0", "");
    // Two switches start on and the others off, so the loop goes through both directions.
    settings.setOption("useristyping", "True");
    settings.setOption("alertjoinwindow", "True");
    open();
    show();
    // The section of each label, in the order of toggles().
    const QList<int> sectionOf = {0, 0, 0, 0, 4, 4, 4, 4};
    const QList<QLabel *> labels = toggles();
    for (int i = 0; i < labels.size(); ++i) {
        QLabel *label = labels[i];
        SCOPED_TRACE(label->objectName().toStdString());
        // Brings up the label's section first, so that the click goes to a label that is shown.
        window->UserControl11_click(sectionOf[i]);
        const bool wasOn = isOn(label);
        EXPECT_TRUE(wasOn || isOff(label));
        QTest::mouseClick(label, Qt::LeftButton);
        // One click must flip both the colour and the text, whichever state came first.
        EXPECT_TRUE(wasOn ? isOff(label) : isOn(label));
        QTest::mouseClick(label, Qt::LeftButton);
        EXPECT_TRUE(wasOn ? isOn(label) : isOff(label));
    }
}

TEST_F(OptionsTest, AToggleOfAnotherColourTurnsOnAtItsFirstClick)
{
    loadRenamer("0", "");
    open();
    // Blue is neither the red of off nor the black of on. The first click must still lead to on,
    // after which the switch alternates as usual.
    frmoptions::setForeColor(window->Label3(), QColor(0, 0, 255));
    window->Label3_Click();
    EXPECT_TRUE(isOn(window->Label3()));
    window->Label3_Click();
    EXPECT_TRUE(isOff(window->Label3()));
}

TEST_F(OptionsTest, TheProgressSwitchEnablesItsTwoPlacesAndKeepsTheirTicks)
{
    loadRenamer("0", "");
    settings.setOption("progress", "1");
    // Only one of the two places is ticked, so a change that set both alike would be noticed.
    settings.setOption("messengerwindow", "1");
    open();
    EXPECT_TRUE(window->mw()->isEnabled() && window->ti()->isEnabled());
    window->Check1()->setChecked(false);
    EXPECT_FALSE(window->mw()->isEnabled());
    EXPECT_FALSE(window->ti()->isEnabled());
    // Disabling must leave the ticks alone, as OK stores them even while the boxes are greyed out.
    EXPECT_TRUE(window->mw()->isChecked());
    EXPECT_FALSE(window->ti()->isChecked());
    window->Check1()->setChecked(true);
    EXPECT_TRUE(window->mw()->isEnabled() && window->ti()->isEnabled());
    EXPECT_TRUE(window->mw()->isChecked());
    EXPECT_FALSE(window->ti()->isChecked());
}

TEST_F(OptionsTest, TheStatusIsChosenFromTheListNeverTyped)
{
    loadRenamer("0", "");
    open();
    QComboBox *combo = window->Combo1();
    // The box is editable as far as Qt is concerned, so it can show a stored text that is not in
    // its list; the typing has to be stopped by other means.
    ASSERT_TRUE(combo->isEditable());
    EXPECT_EQ(combo->currentText(), QStringLiteral("Online"));
    EXPECT_EQ(combo->count(), 7);
    // Keys are sent to the box and to its inner line edit, since either could receive them and
    // each would need to ignore them.
    for (QWidget *target :
         {static_cast<QWidget *>(combo), static_cast<QWidget *>(combo->lineEdit())}) {
        QTest::keyClicks(target, QStringLiteral("xyz"));
        QTest::keyClick(target, Qt::Key_Backspace);
        // Return in an editable combo box can add the typed text as a new entry, hence the count
        // after the loop.
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_EQ(combo->currentText(), QStringLiteral("Online"));
    }
    EXPECT_EQ(combo->count(), 7);
    // The arrow keys still have to work, since they choose from the list.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Busy"));
    combo->setCurrentIndex(6);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Appear Offline"));
}

TEST_F(OptionsTest, EachSectionButtonShowsExactlyItsSection)
{
    loadRenamer("0", "");
    open();
    show();
    // The repeated numbers check that a second click on the same button leaves its section open.
    for (int section : {5, 5, 1, 4, 2, 0, 0}) {
        SCOPED_TRACE(section);
        window->UserControl11_click(section);
        EXPECT_EQ(shownSections(), QList<int>({section}));
    }
    FlashButton *alerts = window->UserControl11(4);
    // Sent to the native window at the button's place, so Qt has to find the widget under the
    // pointer as it does for a real click.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      alerts->mapTo(window, alerts->rect().center()));
    EXPECT_EQ(shownSections(), QList<int>({4}));
    // The handler hides the sections before looking for the asked one, so a number without a
    // section leaves none shown.
    window->UserControl11_click(3);
    EXPECT_EQ(shownSections(), QList<int>()) << "no section has that index";
}

TEST_F(OptionsTest, HoverPreviewsFollowTheMouse)
{
    loadRenamer("0", "");
    // The two places are enabled only with progress switched on.
    settings.setOption("progress", "1");
    open();
    show();
    window->UserControl11_click(1);
    EXPECT_TRUE(window->mwi()->isHidden() && window->tii()->isHidden());
    QTest::mouseMove(window->mw(), window->mw()->rect().center());
    EXPECT_TRUE(waitUntil([&] { return window->mwi()->isVisible(); }));
    EXPECT_TRUE(window->tii()->isHidden());

    QWidget *label7 = window->findChild<QWidget *>(QStringLiteral("Label7"));
    QTest::mouseMove(label7, label7->rect().center());
    // The preview should stay, and there is no event to wait for when nothing happens. A short
    // wait gives a wrong hide the time to show.
    QTest::qWait(20);
    EXPECT_TRUE(window->mwi()->isVisible()) << "a label is not a free spot of the frame";

    QTest::mouseMove(window->ti(), window->ti()->rect().center());
    EXPECT_TRUE(waitUntil([&] { return window->tii()->isVisible(); }));
    EXPECT_TRUE(window->mwi()->isHidden());

    QFrame *frame = window->Frame2(1);
    // Fifteen pixels above the lower edge the pointer is on the frame itself and not on one of its
    // controls, which puts both previews away.
    QTest::mouseMove(frame, QPoint(300, frame->height() - 15));
    EXPECT_TRUE(waitUntil([&] { return window->tii()->isHidden(); }));
    EXPECT_TRUE(window->mwi()->isHidden());
}

TEST_F(OptionsTest, UntickingRenameThenCancelKeepsTheMessengerCaption)
{
    loadRenamer("1", "Renamed");
    // Loading the renamer has already written the stored caption, so the test starts with a
    // messenger that is really renamed.
    ASSERT_EQ(windows.captions[Messenger], "Renamed");
    open();
    show();
    window->UserControl11_click(5);
    // Aims at the indicator near the left edge, as the middle of a wide tick box can lie outside
    // the part that reacts to a click.
    QTest::mouseClick(window->Check3(), Qt::LeftButton, {}, QPoint(6, 8));
    EXPECT_FALSE(title.Check1->isChecked());
    EXPECT_EQ(title.Text1->text(), QStringLiteral("MSN Messenger"));
    EXPECT_EQ(window->Text1()->text(), QStringLiteral("MSN Messenger"));
    EXPECT_FALSE(window->Text1()->isEnabled());
    EXPECT_EQ(window->Label11()->text(), QStringLiteral("MSN Messenger"));

    window->Command1()->click();
    waitUntilGone();
    EXPECT_TRUE(boxes.isEmpty());
    // The window is gone by now, but the renamer lives on and its pending tick still has to write
    // the caption.
    applyTick();
    EXPECT_EQ(settings.option("windowrename"), "0");
    EXPECT_EQ(settings.option("windowrenamecaption"), "MSN Messenger");
    EXPECT_EQ(windows.captions[Messenger], "MSN Messenger");
    // Cancel stores none of the keys that OK writes; the two rename values above were stored when
    // the box was unticked.
    for (const QByteArray &key : OkKeys)
        EXPECT_FALSE(settings.contains(Settings::Options, key)) << key.constData();
}

TEST_F(OptionsTest, TickingRenameAgainEnablesTheCaptionBox)
{
    loadRenamer("0", "");
    open();
    EXPECT_FALSE(window->Text1()->isEnabled());
    // One tick reaches three places: the caption box, the renamer's own tick box and the store,
    // without OK.
    window->Check3()->setChecked(true);
    EXPECT_TRUE(window->Text1()->isEnabled());
    EXPECT_TRUE(title.Check1->isChecked());
    EXPECT_EQ(settings.option("windowrename"), "1");
}

TEST_F(OptionsTest, ANewCaptionIsStoredAndAppliedAtOnceAndCancelKeepsIt)
{
    loadRenamer("1", "Renamed");
    open();
    show();
    window->UserControl11_click(5);
    window->Text1()->setFocus();
    // The caret stands behind the loaded text, so the typed letters are added to it.
    QTest::keyClicks(window->Text1(), QStringLiteral(" now"));
    EXPECT_EQ(settings.option("windowrenamecaption"), "Renamed now");
    EXPECT_EQ(window->Label11()->text(), QStringLiteral("Renamed now"));
    // Waits for the timer before Cancel, so the caption is known to be in place while the window
    // is still open.
    applyTick();
    EXPECT_EQ(windows.captions[Messenger], "Renamed now");

    window->Command1()->click();
    waitUntilGone();
    EXPECT_EQ(settings.option("windowrenamecaption"), "Renamed now");
    EXPECT_EQ(windows.captions[Messenger], "Renamed now");
}

TEST_F(OptionsTest, AnEmptiedCaptionGivesAnEmptyCaptionAndPreview)
{
    loadRenamer("1", "Renamed");
    open();
    window->Text1()->clear();
    // An empty caption is a valid one: it is stored and applied like any other instead of falling
    // back to the old text.
    applyTick();
    EXPECT_EQ(windows.captions[Messenger], QByteArray());
    EXPECT_EQ(window->Label11()->text(), QString());
    EXPECT_EQ(settings.option("windowrenamecaption"), QByteArray());
}

TEST_F(OptionsTest, OpeningWithRenamingOnWritesTheCaptionAgain)
{
    loadRenamer("1", "Renamed");
    // Something else has overwritten the caption since the renamer loaded. Opening the window must
    // put the stored one back, although no setting has changed.
    windows.setWindowText(Messenger, "Suggested signin progress: 35%");
    open();
    EXPECT_EQ(window->Text1()->text(), QStringLiteral("Renamed"));
    EXPECT_TRUE(window->Text1()->isEnabled());
    EXPECT_TRUE(window->Check3()->isChecked());
    EXPECT_EQ(window->Label11()->text(), QStringLiteral("Renamed"));
    // Seven is the length of the text: the caret is at the end, ready for typing on.
    EXPECT_EQ(window->Text1()->cursorPosition(), 7);
    applyTick();
    EXPECT_EQ(windows.captions[Messenger], "Renamed");
}

TEST_F(OptionsTest, TheRenamerOffPutsTheMessengerCaptionInBothBoxes)
{
    loadRenamer("0", "Old caption");
    // Loading takes the stored caption even with renaming off. Opening the window then replaces
    // it, in both boxes and in the store, with the caption the messenger has.
    ASSERT_EQ(title.Text1->text(), QStringLiteral("Old caption"));
    open();
    EXPECT_EQ(title.Text1->text(), QStringLiteral("MSN Messenger"));
    EXPECT_EQ(window->Text1()->text(), QStringLiteral("MSN Messenger"));
    EXPECT_EQ(window->Label11()->text(), QStringLiteral("MSN Messenger"));
    EXPECT_FALSE(window->Text1()->isEnabled());
    EXPECT_FALSE(window->Check3()->isChecked());
    EXPECT_EQ(settings.option("windowrenamecaption"), "MSN Messenger");
    EXPECT_EQ(settings.option("windowrename"), "0");
}

TEST_F(OptionsTest, ThePreviewShowsTheCaptionEvenWhenLoadingChangesNothing)
{
    // QLineEdit reports no change when it is given the text it already holds, so a preview that
    // relied on that signal alone could stay blank.
    loadRenamer("1", "Enter Window Caption...");
    open();
    EXPECT_EQ(window->Label11()->text(), QStringLiteral("Enter Window Caption..."));
}

TEST_F(OptionsTest, AnEmptyStoreShowsEveryOptionOff)
{
    loadRenamer("0", "");
    open();
    for (QLabel *label : toggles())
        EXPECT_TRUE(isOff(label)) << label->objectName().toStdString();
    EXPECT_EQ(window->Combo1()->currentText(), QStringLiteral("Online"));
    // Two choices have a default that is not off: the address for the name and red for the colour.
    EXPECT_TRUE(window->address()->isChecked());
    EXPECT_TRUE(window->red()->isChecked());
    EXPECT_FALSE(window->Check1()->isChecked() || window->Check2()->isChecked());
    EXPECT_FALSE(window->mw()->isEnabled() || window->ti()->isEnabled());
    EXPECT_EQ(window->prefix()->text(), QStringLiteral("["));
    EXPECT_EQ(window->postfix()->text(), QStringLiteral("]"));
    EXPECT_TRUE(window->Picture3()->isHidden() && window->Label18()->isHidden())
        << "the colour choice needs the other add-on";
}

TEST_F(OptionsTest, StoredValuesShowAsTheirControls)
{
    struct Case
    {
        QByteArray key;
        QByteArray value;
        std::function<bool(const frmoptions &)> shows;
    };
    // Spelling decides: "true" does not switch on what "True" does, and "E" gives the other choice
    // than "e". A colour that is not known shows as black, a status outside the list is shown as
    // stored, and a prefix is cut to one character. With a prefix stored, a missing postfix stays
    // empty instead of becoming a bracket.
    const QList<Case> cases = {
        {"tscolor", "red", [](const frmoptions &w) { return w.red()->isChecked(); }},
        {"tscolor", "black", [](const frmoptions &w) { return w.black()->isChecked(); }},
        {"tscolor", "blue", [](const frmoptions &w) { return w.black()->isChecked(); }},
        {"callby", "fn", [](const frmoptions &w) { return w.fn()->isChecked(); }},
        {"callby", "E", [](const frmoptions &w) { return w.fn()->isChecked(); }},
        {"callby", "e", [](const frmoptions &w) { return w.address()->isChecked(); }},
        {"useristyping", "True", [](const frmoptions &w) { return isOn(w.Label1()); }},
        {"useristyping", "true", [](const frmoptions &w) { return isOff(w.Label1()); }},
        {"constants", "True", [](const frmoptions &w) { return isOn(w.Label21()); }},
        {"alertclosewindow", "True", [](const frmoptions &w) { return isOn(w.Label4()); }},
        {"timestamp", "True", [](const frmoptions &w) { return w.Check2()->isChecked(); }},
        {"progress", "1", [](const frmoptions &w) { return w.Check1()->isChecked(); }},
        {"trayicon", "1", [](const frmoptions &w) { return w.ti()->isChecked(); }},
        {"initialStatus", "busy",
         [](const frmoptions &w) { return w.Combo1()->currentText() == QStringLiteral("busy"); }},
        {"tsprefix", "<<",
         [](const frmoptions &w) {
             return w.prefix()->text() == QStringLiteral("<") && w.postfix()->text().isEmpty();
         }},
    };
    loadRenamer("0", "");
    for (const Case &c : cases) {
        SCOPED_TRACE((c.key + " " + c.value).constData());
        settings.setOption(c.key, c.value);
        open();
        EXPECT_TRUE(c.shows(*window));
        // Emptied again so that one case does not reach the next; several of them share a key.
        settings.setOption(c.key, QByteArray());
    }
}

TEST_F(OptionsTest, FirstRunRefusesEveryCloseAndStoresNothing)
{
    loadRenamer("0", "");
    // Set before open(), because the window is to treat its whole life as a first run.
    restartMessenger = true;
    open();
    show();
    window->Command1()->click();
    window->close();
    // Cancel and the window's own close each have to ask at least once.
    ASSERT_GE(boxes.size(), 2);
    for (const Box &box : boxes) {
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.text, GuardText);
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
    }
    // A window that had wrongly agreed to close would delete itself in the event loop, so that
    // gets time to happen before the check.
    QTest::qWait(20);
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(settings.writes.isEmpty());
    EXPECT_TRUE(restartMessenger);
}

TEST_F(OptionsTest, AStatusOutsideTheListRefusesTheSave)
{
    // Two ways to a status that is not in the list: a trailing blank typed after opening, and a
    // stored word in the wrong case. The comparison is exact, so both are refused.
    for (const QByteArray &stored : {QByteArray(), QByteArray("busy")}) {
        SCOPED_TRACE(stored.constData());
        boxes.clear();
        loadRenamer("0", "");
        settings.setOption("initialStatus", stored);
        restartMessenger = true;
        open();
        if (stored.isEmpty())
            window->Combo1()->lineEdit()->setText(QStringLiteral("Online "));
        // The brackets are filled in before the status is checked. They appear in the boxes below
        // although the save is refused and nothing is written.
        window->prefix()->clear();
        window->Command2()->click();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(boxes[0].text, StatusText);
        EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
        EXPECT_TRUE(boxes[0].withParent);
        EXPECT_TRUE(settings.writes.isEmpty());
        EXPECT_TRUE(restartMessenger);
        EXPECT_EQ(window->prefix()->text(), QStringLiteral("["));
        EXPECT_EQ(window->postfix()->text(), QStringLiteral("]"));

        // The refused OK leaves the flag on, so Cancel runs into the guard box just as before.
        window->Command1()->click();
        ASSERT_EQ(boxes.size(), 2);
        EXPECT_EQ(boxes[1].text, GuardText);
        QTest::qWait(10);
        EXPECT_FALSE(window.isNull()) << "Cancel is still refused";
        // A refused save must not have begun to sign the messenger out.
        EXPECT_TRUE(windows.messages.isEmpty());
    }
}

TEST_F(OptionsTest, AValidFirstRunStoresThenRestartsTheMessengerAndOffersHelp)
{
    // The second pass repeats the whole first run in the same fixture, so everything the first one
    // left behind is reset at the top.
    for (const QMessageBox::StandardButton answer : {QMessageBox::Yes, QMessageBox::No}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        boxes.clear();
        windows.messages.clear();
        launcher.programs.clear();
        helpShown = 0;
        // The first pass stored True here. Without the reset the click on Label1 below would
        // switch the option off instead of on.
        settings.setOption("useristyping", QByteArray());
        loadRenamer("1", "Chatting");
        restartMessenger = true;
        open();
        window->Label1_Click();
        window->fn()->setChecked(true);
        window->Combo1()->setCurrentIndex(3);
        window->Check2()->setChecked(true);
        window->Check1()->setChecked(true);
        window->mw()->setChecked(true);
        window->prefix()->setText(QStringLiteral("<"));
        window->postfix()->setText(QStringLiteral(">"));
        // The first answer is for the sign-out notice, the second for the help offer.
        answers = {QMessageBox::Ok, answer};

        window->Command2()->click();
        EXPECT_FALSE(window->isVisible());
        waitUntilGone();
        EXPECT_FALSE(restartMessenger);
        // The complete sequence, with the window's own keys first and the renamer's two last.
        // Options that were not touched are written as well, with their off values.
        const QList<Write> expected = {
            {"initialStatus", "Away"},
            {"useristyping", "True"},
            {"alertoffline", "False"},
            {"alertopenwindow", "False"},
            {"alertclosewindow", "False"},
            {"alertjoinwindow", "False"},
            {"constants", "False"},
            {"timestamp", "True"},
            {"callby", "fn"},
            {"preventtypo", "False"},
            {"progress", "1"},
            {"messengerwindow", "1"},
            {"trayicon", "0"},
            {"lastthing", "False"},
            {"tsprefix", "<"},
            {"tspostfix", ">"},
            {"tscolor", "red"},
            {"windowrenamecaption", "Chatting"},
            {"windowrename", "1"},
        };
        EXPECT_EQ(settings.writes, expected);

        ASSERT_EQ(windows.messages.size(), 1);
        const FakeWindowSystem::Message &message = windows.messages[0];
        EXPECT_EQ(message.window, Hidden);
        EXPECT_EQ(message.message, "TryMsnMsgrShutdown");
        EXPECT_EQ(message.wParam, 1);
        EXPECT_EQ(message.lParam, WindowSystem::AddressOfZero);
        // A posted message would return at once, and the notice could come up before the client
        // had dealt with the shutdown.
        EXPECT_FALSE(message.posted) << "sent, waiting for the client";

        ASSERT_EQ(boxes.size(), 2) << "no guard box on the way out";
        EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
        EXPECT_EQ(boxes[0].text, SignOutText);
        EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
        // Together with the counts of the second box this fixes the order: shutdown message,
        // notice, program start, help offer.
        EXPECT_EQ(boxes[0].messagesSent, 1);
        EXPECT_EQ(boxes[0].programsStarted, 0);
        EXPECT_EQ(boxes[1].icon, QMessageBox::Question);
        EXPECT_EQ(boxes[1].text, HelpText);
        EXPECT_EQ(boxes[1].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(boxes[1].programsStarted, 1);
        EXPECT_EQ(
            launcher.programs,
            QList<QString>({QStringLiteral("C:\\Program Files\\MSN Messenger\\msnmsgr.exe")}));
        EXPECT_EQ(helpShown, answer == QMessageBox::Yes ? 1 : 0);

        // The next opening in the same run is an ordinary one, with the stored values.
        open();
        // The flag is off now, so the window shows what was just stored and Cancel closes it. The
        // boxes are not cleared in between, so the count of two proves that no further one came.
        EXPECT_TRUE(isOn(window->Label1()));
        EXPECT_EQ(window->Combo1()->currentText(), QStringLiteral("Away"));
        window->Command1()->click();
        waitUntilGone();
        EXPECT_EQ(boxes.size(), 2);
    }
}

TEST_F(OptionsTest, FirstRunGoesOnWithoutAMessengerToSignOutOrStart)
{
    loadRenamer("0", "");
    // Without this window the lookup gives 0. The message still goes out, to no window, and the
    // notice follows as usual.
    windows.windows.remove("MSNHiddenWindowClass");
    // A program that cannot be started adds no box of its own and does not hold back the help
    // offer.
    launcher.fail = true;
    restartMessenger = true;
    open();
    answers = {QMessageBox::Ok, QMessageBox::Yes};
    window->Command2_Click();
    ASSERT_EQ(windows.messages.size(), 1);
    EXPECT_EQ(windows.messages[0].window, 0u) << "reaches nobody";
    EXPECT_EQ(boxes.size(), 2);
    EXPECT_EQ(helpShown, 1);
}

TEST_F(OptionsTest, TheFirstRunsShutDownMessageReachesAWindowThatIsFoundLate)
{
    // The window does exist here, so the message has to go to its handle even though the lookup is
    // slow to give it. The case above, where it is absent, ends with 0.
    windows.lagging = true;
    loadRenamer("0", "");
    restartMessenger = true;
    open();
    answers = {QMessageBox::Ok, QMessageBox::No};
    window->Command2_Click();
    ASSERT_EQ(windows.messages.size(), 1);
    EXPECT_EQ(windows.messages[0].window, Hidden);
}

TEST_F(OptionsTest, AnOrdinaryOkStoresAndClosesWithoutAWord)
{
    loadRenamer("0", "");
    settings.setOption("useristyping", "False");
    settings.setOption("tscolor", "black");
    // Both places are ticked in the store while progress is off, so their boxes open ticked but
    // disabled.
    settings.setOption("messengerwindow", "1");
    settings.setOption("trayicon", "1");
    open();
    ASSERT_TRUE(window->Picture3()->isHidden());
    ASSERT_FALSE(window->mw()->isEnabled());
    window->Command2()->click();
    waitUntilGone();
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(windows.messages.isEmpty());
    EXPECT_TRUE(launcher.programs.isEmpty());
    EXPECT_EQ(helpShown, 0);
    // The same keys in the same order as on a first run; only the restart and the boxes are left
    // out.
    EXPECT_EQ(settings.keysWritten(),
              OkKeys + QList<QByteArray>({"windowrenamecaption", "windowrename"}));
    EXPECT_EQ(settings.option("tscolor"), "black") << "the hidden choice is stored again";
    // Disabled boxes are stored by their ticks, so the choice is still there when progress is
    // switched on again.
    EXPECT_EQ(settings.option("messengerwindow"), "1");
    EXPECT_EQ(settings.option("trayicon"), "1");
    EXPECT_EQ(settings.option("progress"), "0");
    EXPECT_EQ(settings.option("callby"), "e");
}

TEST_F(OptionsTest, AnEmptyPrefixOrPostfixStoresTheBrackets)
{
    struct Case
    {
        QString prefix;
        QString postfix;
        QByteArray storedPrefix;
        QByteArray storedPostfix;
    };
    // The two are a pair: if either is empty both fall back to the brackets, and the "x" typed in
    // the other is lost.
    const QList<Case> cases = {
        {"", "x", "[", "]"},
        {"x", "", "[", "]"},
        {"", "", "[", "]"},
        {"<", ">", "<", ">"},
    };
    loadRenamer("0", "");
    for (const Case &c : cases) {
        SCOPED_TRACE((c.prefix + "|" + c.postfix).toStdString());
        open();
        window->prefix()->setText(c.prefix);
        window->postfix()->setText(c.postfix);
        // Called directly, the handler returns before the event loop has deleted the window, so
        // its boxes can still be read below.
        window->Command2_Click();
        EXPECT_EQ(window->prefix()->text(), QString::fromUtf8(c.storedPrefix));
        EXPECT_EQ(window->postfix()->text(), QString::fromUtf8(c.storedPostfix));
        EXPECT_EQ(settings.option("tsprefix"), c.storedPrefix);
        EXPECT_EQ(settings.option("tspostfix"), c.storedPostfix);
        waitUntilGone();
    }
}

TEST_F(OptionsTest, AStoredPrefixWithoutPostfixIsStoredAsTheBrackets)
{
    loadRenamer("0", "");
    // Only the prefix is stored. It opens as it is, with an empty postfix, but an OK without any
    // edit turns the pair into the brackets.
    settings.setOption("tsprefix", "{");
    open();
    EXPECT_EQ(window->prefix()->text(), QStringLiteral("{"));
    EXPECT_EQ(window->postfix()->text(), QString());
    window->Command2_Click();
    EXPECT_EQ(settings.option("tsprefix"), "[");
    EXPECT_EQ(settings.option("tspostfix"), "]");
}

TEST_F(OptionsTest, ARefusedWriteIsSkippedAndTheRestAreStored)
{
    loadRenamer("1", "Chatting");
    // Set after the renamer has loaded, so the refusal concerns only what OK writes.
    settings.refusedKey = "timestamp";
    open();
    window->Check2()->setChecked(true);
    window->Command2_Click();
    // The refused key is in the list too, since the store notes a write before refusing it. That
    // its neighbours follow shows that OK went on.
    EXPECT_EQ(settings.keysWritten(),
              OkKeys + QList<QByteArray>({"windowrenamecaption", "windowrename"}));
    EXPECT_FALSE(settings.contains(Settings::Options, "timestamp"));
    for (const QByteArray &key : OkKeys) {
        if (key != "timestamp") {
            EXPECT_TRUE(settings.contains(Settings::Options, key)) << key.constData();
        }
    }
    EXPECT_EQ(settings.option("windowrename"), "1");
    waitUntilGone();
}

TEST_F(OptionsTest, AStoreThatRefusesEverythingStillLetsTheFirstRunThrough)
{
    loadRenamer("0", "");
    // From here on no write succeeds, and the window must neither stop nor keep the user in it.
    settings.setFailWrites(true);
    restartMessenger = true;
    open();
    answers = {QMessageBox::Ok, QMessageBox::No};
    window->Command2_Click();
    EXPECT_FALSE(restartMessenger);
    // The 17 keys of OK and the renamer's two: each was tried once, with no retry and no early
    // end.
    EXPECT_EQ(settings.writes.size(), 19);
    EXPECT_EQ(launcher.programs.size(), 1);
    waitUntilGone();
}
