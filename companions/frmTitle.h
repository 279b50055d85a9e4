#pragma once

#include "WindowSystem.h"

#include <QByteArray>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;
class SettingsStore;

// The Messenger window renamer: puts the chosen caption on every Messenger main window that
// comes up, once, and again after each edit. Never shown; the options window edits Check1 and
// Text1 directly, and their handlers run on every change, made by code or by hand.
class frmTitle : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *MessengerClass = "msnmsblclass";
    static constexpr const char *MessengerCaption = "MSN Messenger";
    static constexpr int ApplyMs = 1;
    static constexpr int WatchMs = 50;

    frmTitle(SettingsStore &settings, WindowSystem &windows, QWidget *parent = nullptr);

    // Reads the two options into the controls, starts the watch and applies once.
    void Form_Load();

    // The rename switch and the chosen caption (at most 100 characters).
    QCheckBox *const Check1;
    QLineEdit *const Text1;

    void savesettings();
    void Check1_Click();
    void Text1_Change();
    void ChangeTitle();
    // Writes the text on the Messenger main window while messengerwindow and progress are "1".
    void setwindowcaption(const QByteArray &newcaption);

    // Text1 while Check1 is ticked, otherwise "MSN Messenger".
    QByteArray renameCaption() const;

    // The apply tick writes the caption when one is due; the watch tick notices a new window.
    void Timer1_Timer();
    void Timer2_Timer();
    bool RenameApplied() const { return m_renameApplied; }
    WindowSystem::Handle RenamedWindow() const { return m_renamedWindow; }
    const QTimer &Timer1() const { return m_timer1; }
    const QTimer &Timer2() const { return m_timer2; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    WindowSystem::Handle FindMessengerWindow();
    // A write falls due: the apply tick runs once, soon, instead of polling all the time.
    void requestApply();
    void armApply();
    void Command1_Click();

    SettingsStore &m_settings;
    WindowSystem &m_windows;
    QPushButton *m_command1;
    QTimer m_timer1;
    QTimer m_timer2;
    bool m_renameApplied = false;
    WindowSystem::Handle m_renamedWindow = 0;
};
