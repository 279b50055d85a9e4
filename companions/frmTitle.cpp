/*
 * Keeps another program's window caption equal to a chosen text, and stores that text and its
 * switch in the settings. A key press in the text field, ChangeTitle or a changed window handle
 * marks a write as due, and a one-shot timer then makes it. A repeating timer, started by
 * Form_Load, compares window handles to spot a new window.
 */
#include "frmTitle.h"

#include "Options.h"
#include "WindowFlags.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

frmTitle::frmTitle(SettingsStore &settings, WindowSystem &windows, QWidget *parent)
    : QWidget(parent, FixedDialog), Check1(new QCheckBox(QStringLiteral("Enabled"), this)),
      Text1(new QLineEdit(this)), m_settings(settings), m_windows(windows)
{
    setWindowTitle(QStringLiteral("Project Quorvex - Messenger Window Rename"));
    setFixedSize(300, 100);
    Check1->setGeometry(8, 8, 200, 20);
    Text1->setGeometry(8, 36, 284, 22);
    Text1->setMaxLength(100);
    Text1->setText(QStringLiteral("Enter Window Caption..."));
    m_command1 = new QPushButton(QStringLiteral("&OK"), this);
    m_command1->setGeometry(212, 68, 80, 25);

    m_timer1.setSingleShot(true);
    m_timer1.setInterval(ApplyMs);
    m_timer2.setInterval(WatchMs);
    connect(&m_timer1, &QTimer::timeout, this, &frmTitle::Timer1_Timer);
    connect(&m_timer2, &QTimer::timeout, this, &frmTitle::Timer2_Timer);

    // The handlers are connected after the placeholder is set, so building the form does not save
    // it over the stored caption.
    connect(Check1, &QCheckBox::toggled, this, &frmTitle::Check1_Click);
    connect(Text1, &QLineEdit::textChanged, this, &frmTitle::Text1_Change);
    connect(m_command1, &QPushButton::clicked, this, &frmTitle::Command1_Click);
    Text1->installEventFilter(this);
}

void frmTitle::Form_Load()
{
    // Read before Text1 changes: a changed text runs savesettings, which stores the state Check1
    // has at that moment.
    const bool rename = Options::isOn(m_settings, Options::WindowRename);
    Text1->setText(QString::fromUtf8(Options::text(m_settings, Options::WindowRenameCaption)));
    Check1->setChecked(rename);
    Timer1_Timer();
    m_timer2.start();
}

WindowSystem::Handle frmTitle::FindMessengerWindow()
{
    return m_windows.findWindow(MessengerClass);
}

void frmTitle::savesettings()
{
    // A refused write changes nothing the user sees: the caller's work goes on.
    (void)Options::setText(m_settings, Options::WindowRenameCaption, Text1->text().toUtf8());
    (void)Options::setOn(m_settings, Options::WindowRename, Check1->isChecked());
}

void frmTitle::Check1_Click()
{
    savesettings();
    if (!Check1->isChecked()) {
        m_windows.setWindowText(FindMessengerWindow(), MessengerCaption);
        // A changed text runs Text1_Change, so the default caption replaces the stored one too.
        Text1->setText(QString::fromLatin1(MessengerCaption));
    }
    armApply();
}

void frmTitle::Text1_Change()
{
    savesettings();
}

void frmTitle::ChangeTitle()
{
    savesettings();
    requestApply();
}

void frmTitle::setwindowcaption(const QByteArray &newcaption)
{
    if (Options::isOn(m_settings, Options::MessengerWindow))
        m_windows.setWindowText(FindMessengerWindow(), newcaption);
}

QByteArray frmTitle::renameCaption() const
{
    return Check1->isChecked() ? Text1->text().toUtf8() : QByteArray(MessengerCaption);
}

void frmTitle::Timer1_Timer()
{
    if (!Check1->isChecked() || m_renameApplied)
        return;
    m_windows.setWindowText(FindMessengerWindow(), Text1->text().toUtf8());
    // Timer2_Timer compares later handles with this one; a different handle makes another write
    // due.
    m_renamedWindow = FindMessengerWindow();
    m_renameApplied = true;
}

void frmTitle::Timer2_Timer()
{
    // While Check1 is unticked this only marks the write as due; ticking it later starts the
    // timer.
    if (FindMessengerWindow() != m_renamedWindow)
        requestApply();
}

void frmTitle::requestApply()
{
    m_renameApplied = false;
    armApply();
}

void frmTitle::armApply()
{
    if (Check1->isChecked() && !m_renameApplied && !m_timer1.isActive())
        m_timer1.start();
}

void frmTitle::Command1_Click()
{
    savesettings();
    hide();
}

bool frmTitle::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees the key before Text1 does, so the write is left to the timer, which reads
    // the text with the key included. Keys without text, such as the arrows, mark nothing.
    if (watched == Text1 && event->type() == QEvent::KeyPress &&
        !static_cast<QKeyEvent *>(event)->text().isEmpty())
        requestApply();
    return QWidget::eventFilter(watched, event);
}

void frmTitle::closeEvent(QCloseEvent *event)
{
    // Hiding keeps the object and its timers alive, so renaming goes on.
    event->ignore();
    hide();
}
