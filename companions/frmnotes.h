#pragma once

#include "Logging.h"
#include "MessageBox.h"

#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

class QGroupBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

// The notes window and its file "notes.qvx" in the program's folder: one line per note, each
// of the note's own CR LF breaks written as 55 blanks. Closing the window hides it.
class frmnotes : public QWidget
{
    Q_OBJECT

public:
    static constexpr int BreakBlanks = 55;
    static constexpr int EnableCheckMs = 100;

    explicit frmnotes(const QString &programFolder, QWidget *parent = nullptr);

    void setMessageBox(MessageBox messageBox) { m_messageBox = std::move(messageBox); }
    QString notesPath() const { return m_notesPath; }

    // Reads the notes file into the list; a missing or unreadable file gives what was read.
    void Form_Load();
    // Writes the whole list to the notes file; false when it could not be written.
    [[nodiscard]] bool savenotes();

    // The notes in list order, line breaks as CR LF.
    QStringList notes() const;
    void appendNote(const QString &note);

    // How a note is written on its line, and how a line is read back.
    static QString encodeLine(const QString &note);
    static QString decodeLine(const QString &line);

    void List1_Click();
    void Timer1_Timer();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();

    QListWidget *List1() const { return m_list1; }
    QPlainTextEdit *Text1() const { return m_text1; }
    QPushButton *Command1() const { return m_command1; }
    QPushButton *Command2() const { return m_command2; }
    QPushButton *Command3() const { return m_command3; }
    int EditIndex() const { return m_editIndex; }
    bool NoteChanged() const { return m_noteChanged; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString &text,
                                    QMessageBox::StandardButtons buttons);
    bool askToSaveChanges();
    // Moves the edited note to the end of the list with the editor's text; the file is not
    // written.
    bool saveChanges();
    // savenotes, telling the user when the file could not be written.
    void saveAndReport();
    void closeWindow();
    int selectedIndex() const;
    void removeAt(int index);
    void addNote(const QString &note);
    void setEditorText(const QString &note);

    MessageBox m_messageBox;
    QString m_notesPath;
    QPixmap m_banner;
    QListWidget *m_list1;
    QPlainTextEdit *m_text1;
    QPushButton *m_command1;
    QPushButton *m_command2;
    QPushButton *m_command3;
    QTimer m_timer1;
    int m_editIndex = 0;
    bool m_noteChanged = false;
    bool m_loadingEditor = false;
    RepeatCounter m_saveFailures;
};
