/*
 * Drives the notes window from outside: the tests fill its list or its file, press its buttons,
 * then compare the list, the editor, the bytes on disk and the messages raised. The fixture builds
 * the window over a temporary folder and swaps its message box for a recorder that returns a
 * preset answer. Selections are followed by a direct call of the timer handler, so no test waits
 * for real time. List and file are checked separately, because an edit can be pending in the
 * editor while neither holds it.
 */
#include "FileMode.h"
#include "LogCapture.h"
#include "frmnotes.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A CR LF inside a note is stored as this run of blanks, which leaves the real CR LF free to end
// the note's line.
const QString Blanks55(55, QLatin1Char(' '));

// Recorded messages survive reopen(), so a test counts them from its own start unless it clears
// them.
class NotesTest : public testing::Test
{
protected:
    NotesTest() { reopen(); }

    // A fresh window over the same folder, as after a restart.
    void reopen()
    {
        notes = std::make_unique<frmnotes>(folder.path());
        // Installed before Form_Load(), so a message raised while loading would be recorded as
        // well.
        notes->setMessageBox([this](QWidget *, QMessageBox::Icon icon, const QString &text,
                                    QMessageBox::StandardButtons) {
            asked << text;
            icons << icon;
            return answer;
        });
        notes->Form_Load();
    }
    // Opened without text mode, so the CR LF in the bytes reaches the disk unchanged.
    void writeFile(const QByteArray &bytes)
    {
        QFile file(folder.filePath(QStringLiteral("notes.qvx")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The marker text tells a file that cannot be opened from an empty one.
    QByteArray readFile() const
    {
        QFile file(folder.filePath(QStringLiteral("notes.qvx")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }
    // The tick is run by hand so that the note is loaded, and any question about the previous one
    // answered, before this returns.
    void select(int row)
    {
        notes->List1()->setCurrentRow(row);
        notes->Timer1_Timer();
    }
    void type(const QString &text)
    {
        notes->Text1()->moveCursor(QTextCursor::End);
        QTest::keyClicks(notes->Text1(), text);
    }

    // Declared before the window: it must exist when the constructor calls reopen(), and it is
    // deleted only after the window is gone.
    QTemporaryDir folder;
    std::unique_ptr<frmnotes> notes;
    QStringList asked;
    QList<QMessageBox::Icon> icons;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
};

} // namespace

TEST_F(NotesTest, TheFileCodesLineBreaksAsFiftyFiveBlanks)
{
    struct Case
    {
        QString line;
        QStringList notes;
    };
    // The leftmost 55 blanks become the break and the rest stay: 60 blanks give a break and 5
    // blanks. 54 blanks hold no break and yield no note, yet blanks around text are kept. A lone
    // LF does not split a line.
    const QList<Case> cases = {
        {QStringLiteral("a") + Blanks55 + QStringLiteral("b"), {"a\r\nb"}},
        {QString(54, QLatin1Char(' ')), {}},
        {Blanks55, {"\r\n"}},
        {QString(60, QLatin1Char(' ')), {QStringLiteral("\r\n     ")}},
        {QString(), {}},
        {QStringLiteral("  kept blanks  "), {"  kept blanks  "}},
        {QStringLiteral("grüße\nlone LF"), {QStringLiteral("grüße\nlone LF")}},
    };
    for (const Case &c : cases) {
        writeFile(c.line.toUtf8() + "\r\n");
        reopen();
        EXPECT_EQ(notes->notes(), c.notes) << c.line.toStdString();
    }
    // Only the CR LF pair is encoded; a lone CR or LF passes through as it is.
    EXPECT_EQ(frmnotes::encodeLine(QStringLiteral("a\r\nb\rc\nd")),
              QStringLiteral("a") + Blanks55 + QStringLiteral("b\rc\nd"));
}

TEST_F(NotesTest, EveryNoteIsOneLineEndedByCrLf)
{
    EXPECT_TRUE(notes->notes().isEmpty()) << "no file, no notes";
    EXPECT_FALSE(notes->Text1()->isEnabled());
    notes->appendNote(QStringLiteral("one"));
    notes->appendNote(QStringLiteral("two\r\nlines"));
    notes->appendNote(QStringLiteral("three"));
    ASSERT_TRUE(notes->savenotes());
    EXPECT_EQ(readFile(), "one\r\ntwo" + Blanks55.toLatin1() + "lines\r\nthree\r\n");
    reopen();
    EXPECT_EQ(notes->notes(), QStringList({"one", "two\r\nlines", "three"}));
}

TEST_F(NotesTest, SavingMovesTheNoteToTheEnd)
{
    notes->appendNote(QStringLiteral("a"));
    notes->appendNote(QStringLiteral("b"));
    notes->appendNote(QStringLiteral("c"));
    select(0);
    EXPECT_TRUE(notes->Text1()->isEnabled());
    EXPECT_EQ(notes->Text1()->toPlainText(), QStringLiteral("a"));
    notes->Command1()->click();
    // Saving takes the note out of its row and appends it, so a, b, c becomes b, c, a even without
    // an edit.
    EXPECT_EQ(notes->notes(), QStringList({"b", "c", "a"})) << "moved though unchanged";
    EXPECT_TRUE(notes->Text1()->toPlainText().isEmpty());
    notes->Timer1_Timer();
    EXPECT_FALSE(notes->Text1()->isEnabled());

    // The save left nothing selected, so a row must be chosen again; row 0 is now b.
    select(0);
    type(QStringLiteral("!"));
    notes->Text1()->appendPlainText(QStringLiteral("second line"));
    notes->Command1()->click();
    // The editor separates lines with a bare LF, while the note in the list carries CR LF and the
    // file the 55 blanks.
    EXPECT_EQ(notes->notes(), QStringList({"c", "a", "b!\r\nsecond line"}));
    EXPECT_EQ(readFile(), "c\r\na\r\nb!" + Blanks55.toLatin1() + "second line\r\n");
    EXPECT_TRUE(asked.isEmpty());

    notes->Command1()->click();
    EXPECT_EQ(asked, QStringList({"Please select a note to edit."}));
    EXPECT_EQ(icons, QList<QMessageBox::Icon>({QMessageBox::Warning}));
}

TEST_F(NotesTest, LeavingAnEditedNoteAsksToSaveIt)
{
    // Both answers run in the same window, so each round must end with no row selected and no edit
    // pending.
    for (QMessageBox::StandardButton choice : {QMessageBox::Yes, QMessageBox::No}) {
        notes->List1()->clear();
        notes->appendNote(QStringLiteral("A"));
        notes->appendNote(QStringLiteral("B"));
        asked.clear();
        answer = choice;
        select(0);
        type(QStringLiteral("x"));
        EXPECT_TRUE(notes->NoteChanged());
        // The current row is already B when the question comes, so the answer has to apply to the
        // row left behind. On Yes, A is saved as Ax at the end and B slides from row 1 to row 0,
        // yet B must still be the note loaded.
        select(1);
        EXPECT_EQ(asked, QStringList({"Do you want to save changes to your current note?"}));
        EXPECT_EQ(notes->notes(),
                  choice == QMessageBox::Yes ? QStringList({"B", "Ax"}) : QStringList({"A", "B"}));
        EXPECT_EQ(notes->Text1()->toPlainText(), QStringLiteral("B")) << "B is loaded either way";
        EXPECT_FALSE(notes->NoteChanged());
        select(-1);
        EXPECT_EQ(asked.size(), 1) << "no second question";
    }
}

TEST_F(NotesTest, AnyEditCountsNotOnlyCharacterKeys)
{
    notes->appendNote(QStringLiteral("abc"));
    select(0);
    EXPECT_FALSE(notes->NoteChanged()) << "loading a note is no edit";
    notes->Text1()->moveCursor(QTextCursor::Start);
    // Delete yields no character, so a check based on typed characters would miss this edit.
    QTest::keyClick(notes->Text1(), Qt::Key_Delete);
    EXPECT_EQ(notes->Text1()->toPlainText(), QStringLiteral("bc"));
    EXPECT_TRUE(notes->NoteChanged());
}

TEST_F(NotesTest, CloseAsksAndOnNoKeepsTheTextForNextTime)
{
    notes->appendNote(QStringLiteral("A"));
    notes->show();
    select(0);
    type(QStringLiteral("1"));
    answer = QMessageBox::No;
    notes->Command3()->click();
    EXPECT_FALSE(notes->isVisible());
    EXPECT_EQ(asked.size(), 1);
    // Answering No leaves the list at A, and that is what is written; the text A1 stays in the
    // editor, still marked as changed.
    EXPECT_EQ(readFile(), "A\r\n") << "closing writes the list";

    notes->show();
    EXPECT_EQ(notes->Text1()->toPlainText(), QStringLiteral("A1"));
    EXPECT_TRUE(notes->NoteChanged());
    answer = QMessageBox::Yes;
    // A close event starts out accepted, so finding it not accepted shows that the window refused
    // it and merely hid itself.
    QCloseEvent close;
    QCoreApplication::sendEvent(notes.get(), &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_FALSE(notes->isVisible());
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(readFile(), "A1\r\n");
}

TEST_F(NotesTest, RemovingAsksAndDropsThePendingEdit)
{
    notes->appendNote(QStringLiteral("A"));
    notes->appendNote(QStringLiteral("B"));
    notes->Command2()->click();
    EXPECT_EQ(asked, QStringList({"Please select a note to remove."}));

    select(1);
    type(QStringLiteral("x"));
    answer = QMessageBox::No;
    notes->Command2()->click();
    // The list shows B without the x, since the edit lives only in the editor until it is saved.
    EXPECT_EQ(notes->notes(), QStringList({"A", "B"}));
    answer = QMessageBox::Yes;
    notes->Command2()->click();
    EXPECT_EQ(asked.mid(1), QStringList({"Are you sure you want to remove this note?",
                                         "Are you sure you want to remove this note?"}));
    EXPECT_EQ(notes->notes(), QStringList({"A"}));
    EXPECT_EQ(readFile(), "A\r\n");
    // Moving to another note and closing are the two moments that ask about a pending edit;
    // neither may ask here.
    select(0);
    notes->Command3()->click();
    EXPECT_EQ(asked.size(), 3) << "no save question after the removal";
}

TEST_F(NotesTest, TheNotesFileIsTheUsersAloneWhateverTheUmask)
{
    const QString path = folder.filePath(QStringLiteral("notes.qvx"));
    notes->appendNote(QStringLiteral("private"));
    // A file created with the usual 0666 would come out as 0666 under the first mask and 0644
    // under the second, so 0600 in both rounds must come from the code.
    for (const mode_t mask : {mode_t(000), mode_t(022)}) {
        SCOPED_TRACE(mask);
        // The mode given at creation has no effect on an existing file, so each round starts
        // without one.
        ASSERT_TRUE(!QFile::exists(path) || QFile::remove(path));
        const ScopedUmask umask(mask);
        ASSERT_TRUE(notes->savenotes());
        EXPECT_EQ(modeOf(path), 0600);
        EXPECT_EQ(readFile(), "private\r\n");
    }

    // A file that is there keeps the mode it has.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    // With no bits masked, a file that was made anew would show 0600 rather than 0640.
    const ScopedUmask umask(000);
    ASSERT_TRUE(notes->savenotes());
    EXPECT_EQ(modeOf(path), 0640);
}

TEST_F(NotesTest, AFailedSaveIsToldAndTheListKeepsTheChange)
{
    notes->appendNote(QStringLiteral("A"));
    notes->appendNote(QStringLiteral("B"));
    // The notes file's place is taken by a folder: nothing can be written there.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("notes.qvx")));
    const LogCapture log;
    EXPECT_FALSE(notes->savenotes());
    EXPECT_TRUE(asked.isEmpty()) << "the caller decides what to tell";
    const QStringList logged = LogCapture::of("quorvex.settings");
    // Stops the test here if the list is empty, since the next check reads its first entry.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("cannot write the notes file ") +
                                     notes->notesPath() + QStringLiteral(" (")))
        << logged[0].toStdString();

    select(0);
    notes->Command1()->click();
    // The move to the end stays in memory although the file could not be written.
    EXPECT_EQ(notes->notes(), QStringList({"B", "A"}));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("Your notes could not be saved")))
        << asked[0].toStdString();
    EXPECT_EQ(icons, QList<QMessageBox::Icon>({QMessageBox::Critical}));
}
