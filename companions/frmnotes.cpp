/*
 * Lets the user view, edit and remove notes held in a list and written to one text file. The list
 * rows are the working copy: Form_Load fills them, the buttons change them, and savenotes writes
 * them all back. Selecting a row loads its note into the editor, and m_editIndex remembers that
 * row while m_noteChanged tells whether the text was edited since. An edited note is taken out and
 * added again at the end, so row numbers shift and must be read again afterwards. Code that
 * changes rows blocks the list's signals, so that only a user's selection runs List1_Click.
 */
#include "frmnotes.h"

#include "Logging.h"
#include "MediaFolder.h"
#include "PrivateFile.h"
#include "ProgramIcon.h"
#include "WindowFlags.h"

#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>

namespace {

const QString LineBreak = QStringLiteral("\r\n");

// Empty text counts as blank too, which drops the empty piece after the file's last line end. Tabs
// and line breaks do not count as blanks.
bool onlyBlanks(const QString &text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' '))
            return false;
    }
    return true;
}

void addIcon(QWidget *parent, const QString &picture, int x, int y)
{
    auto *image = new QLabel(parent);
    image->setPixmap(QPixmap(picture));
    image->setGeometry(x, y, 16, 16);
}

} // namespace

frmnotes::frmnotes(const QString &programFolder, QWidget *parent)
    : QWidget(parent, FixedDialog), m_messageBox(showUntitledBox),
      m_notesPath(programFolder + QStringLiteral("/notes.qvx")),
      m_banner(mediaFile(programFolder, "notesbanner.png"))
{
    setWindowTitle(QStringLiteral("Project Quorvex - Notes"));
    setWindowIcon(programIcon(mediaFolder(programFolder)));
    QFont small = font();
    small.setPointSizeF(8);
    setFont(small);
    // Positions are the design's twips at 15 to a pixel.
    setFixedSize(353, 392);

    auto *frame1 = new QGroupBox(QStringLiteral("Select A Note"), this);
    frame1->setGeometry(7, 72, 337, 129);
    m_list1 = new QListWidget(frame1);
    m_list1->setGeometry(9, 24, 313, 93);
    m_list1->setSelectionMode(QAbstractItemView::SingleSelection);

    auto *frame2 = new QGroupBox(QStringLiteral("Edit/Delete/View Note"), this);
    frame2->setGeometry(8, 208, 337, 145);
    m_text1 = new QPlainTextEdit(frame2);
    m_text1->setGeometry(8, 24, 313, 81);
    m_text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Timer1_Timer enables the editor once a note is selected.
    m_text1->setEnabled(false);
    m_command1 = new QPushButton(QStringLiteral("&Save Changes"), frame2);
    m_command1->setGeometry(34, 112, 97, 25);
    addIcon(frame2, mediaFile(programFolder, "save.png"), 14, 116);
    m_command2 = new QPushButton(QStringLiteral("&Remove Note"), frame2);
    m_command2->setGeometry(227, 112, 97, 25);
    addIcon(frame2, mediaFile(programFolder, "remove.png"), 207, 116);

    m_command3 = new QPushButton(QStringLiteral("&Close"), this);
    m_command3->setGeometry(272, 360, 73, 25);

    setTabOrder(m_list1, m_text1);
    setTabOrder(m_text1, m_command1);
    setTabOrder(m_command1, m_command2);
    setTabOrder(m_command2, m_command3);

    connect(m_list1, &QListWidget::itemSelectionChanged, this, &frmnotes::List1_Click);
    // Any edit the user makes counts, with or without a character key.
    connect(m_text1, &QPlainTextEdit::textChanged, this, [this] {
        // setEditorText raises this flag, so loading a note does not count as an edit.
        if (!m_loadingEditor)
            m_noteChanged = true;
    });
    connect(m_command1, &QPushButton::clicked, this, &frmnotes::Command1_Click);
    connect(m_command2, &QPushButton::clicked, this, &frmnotes::Command2_Click);
    connect(m_command3, &QPushButton::clicked, this, &frmnotes::Command3_Click);

    // The editor follows the selection while the window is on screen.
    m_timer1.setInterval(EnableCheckMs);
    connect(&m_timer1, &QTimer::timeout, this, &frmnotes::Timer1_Timer);
}

QString frmnotes::encodeLine(const QString &note)
{
    QString line = note;
    // "a", CR LF, "b" becomes "a", 55 blanks, "b": 57 characters on one line. A lone LF is left
    // alone, and Form_Load joins such lines again.
    return line.replace(LineBreak, QString(BreakBlanks, QLatin1Char(' ')));
}

QString frmnotes::decodeLine(const QString &line)
{
    QString note = line;
    // The search runs from the left without overlap: 110 blanks give two breaks, and 60 give one
    // break followed by 5 blanks.
    return note.replace(QString(BreakBlanks, QLatin1Char(' ')), LineBreak);
}

void frmnotes::Form_Load()
{
    QFile file(m_notesPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // Lines end with CR LF; a lone LF inside a note stays part of it.
        while (i + 1 < lines.size() && !line.endsWith('\r'))
            line += '\n' + lines[++i];
        if (line.endsWith('\r'))
            line.chop(1);
        const QString note = decodeLine(QString::fromUtf8(line));
        // Tested after decoding, so a line of 55 blanks is a note with one break and is kept,
        // while a line of 54 blanks is dropped.
        if (!onlyBlanks(note))
            addNote(note);
    }
}

bool frmnotes::savenotes()
{
    // QSaveFile writes to a temporary file and replaces the notes file on commit, so a failed
    // write leaves the old notes in place. Commit also reports errors of the writes before it.
    QSaveFile file(m_notesPath);
    bool saved = PrivateFile::ensure(m_notesPath) && file.open(QIODevice::WriteOnly);
    if (saved) {
        for (const QString &note : notes())
            file.write(encodeLine(note).toUtf8() + "\r\n");
        saved = file.commit();
    }
    if (!saved) {
        // A count of 0 means this failure is not logged. NoError here means that
        // PrivateFile::ensure failed and the file was not opened.
        if (const quint64 count = m_saveFailures.next())
            qCWarning(lcSettings, "cannot write the notes file %s (%s)%s", qPrintable(m_notesPath),
                      file.error() == QFileDevice::NoError ? "cannot create it"
                                                           : qPrintable(file.errorString()),
                      timesSoFar(count).constData());
    }
    return saved;
}

QStringList frmnotes::notes() const
{
    QStringList result;
    // Read from the stored data, as the row's visible text has marks in place of the breaks.
    for (int row = 0; row < m_list1->count(); ++row)
        result << m_list1->item(row)->data(Qt::UserRole).toString();
    return result;
}

void frmnotes::appendNote(const QString &note)
{
    // Changes the list only; the file is written at the next save. The row goes to the end, so
    // m_editIndex stays valid.
    addNote(note);
}

void frmnotes::addNote(const QString &note)
{
    // One row per note: its line breaks show as a mark.
    QString shown = note;
    shown.replace(LineBreak, QStringLiteral(" \u21b5 "));
    auto *item = new QListWidgetItem(shown);
    item->setData(Qt::UserRole, note);
    const QSignalBlocker blocker(m_list1);
    m_list1->addItem(item);
}

int frmnotes::selectedIndex() const
{
    const QList<QListWidgetItem *> selected = m_list1->selectedItems();
    return selected.isEmpty() ? -1 : m_list1->row(selected.first());
}

void frmnotes::removeAt(int index)
{
    const QSignalBlocker blocker(m_list1);
    // Must be read before the row is taken out, as the selection can change with it.
    const bool wasSelected = index == selectedIndex();
    // takeItem hands the item over to the caller, so it is deleted here.
    delete m_list1->takeItem(index);
    if (wasSelected) {
        // Qt may move the current row to a neighbour when its own row goes. Clearing both keeps
        // the next note from being selected unasked.
        m_list1->clearSelection();
        m_list1->setCurrentItem(nullptr);
    }
}

void frmnotes::setEditorText(const QString &note)
{
    m_loadingEditor = true;
    QString text = note;
    // The editor works with LF alone; saveChanges turns the breaks back into CR LF. The signal
    // comes during this call, so the flag can drop right after it.
    m_text1->setPlainText(text.replace(LineBreak, QStringLiteral("\n")));
    m_loadingEditor = false;
}

QMessageBox::StandardButton frmnotes::ask(QMessageBox::Icon icon, const QString &text,
                                          QMessageBox::StandardButtons buttons)
{
    return m_messageBox(this, icon, text, buttons);
}

bool frmnotes::askToSaveChanges()
{
    // Closing the box without choosing Yes counts as No.
    return ask(QMessageBox::Question,
               QStringLiteral("Do you want to save changes to your current note?"),
               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void frmnotes::List1_Click()
{
    if (m_noteChanged) {
        // The note still in the editor is saved, whatever was selected now.
        if (askToSaveChanges() && saveChanges())
            saveAndReport();
        m_noteChanged = false;
    }
    // Read only after the save, which shifts the rows. With A, B, C, an edited A and C selected,
    // the list becomes B, C, A and the index is 1, still C.
    const int index = selectedIndex();
    setEditorText(index < 0 ? QString() : m_list1->item(index)->data(Qt::UserRole).toString());
    m_editIndex = index;
}

void frmnotes::Timer1_Timer()
{
    // Polled because removeAt clears the selection with signals blocked, so no signal tells of it.
    m_text1->setEnabled(selectedIndex() >= 0);
}

bool frmnotes::saveChanges()
{
    if (m_editIndex < 0 || m_editIndex >= m_list1->count())
        return false;
    // The blocked signals matter here: List1_Click would otherwise replace the editor's text
    // before it is read below.
    removeAt(m_editIndex);
    QString text = m_text1->toPlainText();
    addNote(text.replace(QStringLiteral("\n"), LineBreak));
    setEditorText(QString());
    m_noteChanged = false;
    m_text1->setEnabled(false);
    return true;
}

void frmnotes::saveAndReport()
{
    if (!savenotes())
        ask(QMessageBox::Critical,
            QStringLiteral("Your notes could not be saved to %1.").arg(m_notesPath),
            QMessageBox::Ok);
}

void frmnotes::Command1_Click()
{
    if (selectedIndex() < 0) {
        ask(QMessageBox::Warning, QStringLiteral("Please select a note to edit."), QMessageBox::Ok);
        return;
    }
    if (saveChanges())
        saveAndReport();
}

void frmnotes::Command2_Click()
{
    const int index = selectedIndex();
    if (index < 0) {
        ask(QMessageBox::Warning, QStringLiteral("Please select a note to remove."),
            QMessageBox::Ok);
        return;
    }
    if (ask(QMessageBox::Question, QStringLiteral("Are you sure you want to remove this note?"),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    removeAt(index);
    setEditorText(QString());
    // Edits to the removed note go with it; a flag left set would ask to save them at the next
    // selection.
    m_noteChanged = false;
    saveAndReport();
}

void frmnotes::closeWindow()
{
    // On No the unsaved text stays in the editor for the next showing.
    if (m_noteChanged && askToSaveChanges())
        saveChanges();
    hide();
    // The list is written at each close, even without an edit, which also stores notes added by
    // appendNote.
    saveAndReport();
}

void frmnotes::Command3_Click()
{
    closeWindow();
}

void frmnotes::closeEvent(QCloseEvent *event)
{
    // Refusing the event leaves hiding to closeWindow, so both ways of closing ask and save alike.
    event->ignore();
    closeWindow();
}

void frmnotes::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Sets the editor's state at once instead of after the first 100 ms.
    Timer1_Timer();
    m_timer1.start();
}

void frmnotes::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer1.stop();
}

void frmnotes::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_banner);
    painter.setPen(palette().color(QPalette::Dark));
    // A dark line above a white one looks like a groove under the banner. The ends beyond the
    // window's width of 353 are clipped.
    painter.drawLine(0, 63, 440, 63);
    painter.setPen(Qt::white);
    painter.drawLine(-4, 64, 436, 64);
}
