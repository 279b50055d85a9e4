#pragma once

#include "MessageBox.h"

#include <QColor>
#include <QHash>
#include <QMap>
#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

class FlashButton;
class FlashPlayer;
class Launcher;
class Library;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class SettingsStore;
class WindowSystem;
class frmTitle;

// The options window: five sections of options, stored by OK. Its Window Rename section drives
// the renamer at once. On the first run it cannot be closed until OK has stored the options,
// and that OK signs the Messenger client out, starts it again and offers the help window.
// Closing it destroys it, so every opening loads it afresh from the store.
class frmoptions : public QWidget
{
    Q_OBJECT

public:
    struct Services
    {
        SettingsStore &settings;
        frmTitle &title;
        const Library &library;
        WindowSystem &windows;
        Launcher &launcher;
        std::function<void()> showHelp;
        // The movies and pictures.
        QString mediaFolder;
    };

    static constexpr const char *HiddenWindowClass = "MSNHiddenWindowClass";
    static constexpr const char *ShutdownMessage = "TryMsnMsgrShutdown";
    static constexpr const char *MessengerProgram = "C:\\Program Files\\MSN Messenger\\msnmsgr.exe";
    static constexpr const char *MessengerCaption = "MSN Messenger";

    // Builds the window and runs its load step.
    frmoptions(Services services, bool &RestartMessenger, QWidget *parent = nullptr);
    ~frmoptions() override;

    void setMessageBox(MessageBox messageBox) { m_messageBox = std::move(messageBox); }

    // The first-run flag. It lives with the caller, since it outlasts every opening of the
    // window; only OK clears it.
    bool &RestartMessenger;
    qint16 LastSection() const { return m_LastSection; }

    void Form_Load();
    void Command2_Click();
    void Command1_Click();
    void UserControl11_click(int Index);

    // The toggle labels: black with "Enabled" is on, any other colour is off.
    void Label1_Click() { toggle(m_Label1); }
    void Label21_Click() { toggle(m_Label21); }
    void Label6_Click() { toggle(m_Label6); }
    void Label12_Click() { toggle(m_Label12); }
    void Label2_Click() { toggle(m_Label2); }
    void Label4_Click() { toggle(m_Label4); }
    void Label3_Click() { toggle(m_Label3); }
    void Label15_Click() { toggle(m_Label15); }

    void Check1_Click();
    void mw_MouseMove();
    void ti_MouseMove();
    void Frame2_MouseMove(int Index);
    void Combo1_KeyPress(int &KeyAscii);
    void Form_KeyDown(int &KeyCode, int Shift);
    void Form_KeyUp(int &KeyCode, int Shift);
    void Form_KeyPress(int &KeyAscii);
    void Check3_Click();
    void Text1_Change();

    // The text colour that carries a toggle label's state.
    static QColor foreColor(const QLabel *label);
    static void setForeColor(QLabel *label, const QColor &color);

    // The section buttons and frames by index (0, 1, 2, 4, 5); null for any other.
    FlashButton *UserControl11(int index) const { return m_UserControl11.value(index); }
    QFrame *Frame2(int index) const { return m_Frame2.value(index); }
    // The section banners, by the name of their movie without ".swf".
    FlashPlayer *banner(const QString &name) const { return m_banners.value(name); }
    QPushButton *Command1() const { return m_Command1; }
    QPushButton *Command2() const { return m_Command2; }

    QLabel *Label1() const { return m_Label1; }
    QLabel *Label21() const { return m_Label21; }
    QLabel *Label6() const { return m_Label6; }
    QLabel *Label12() const { return m_Label12; }
    QLabel *Label2() const { return m_Label2; }
    QLabel *Label4() const { return m_Label4; }
    QLabel *Label3() const { return m_Label3; }
    QLabel *Label15() const { return m_Label15; }
    QRadioButton *fn() const { return m_fn; }
    QRadioButton *address() const { return m_address; }

    QComboBox *Combo1() const { return m_Combo1; }
    QCheckBox *Check1() const { return m_Check1; }
    QCheckBox *mw() const { return m_mw; }
    QCheckBox *ti() const { return m_ti; }
    QLabel *mwi() const { return m_mwi; }
    QLabel *tii() const { return m_tii; }

    QCheckBox *Check2() const { return m_Check2; }
    QLineEdit *prefix() const { return m_prefix; }
    QLineEdit *postfix() const { return m_postfix; }
    QLabel *Label18() const { return m_Label18; }
    QWidget *Picture3() const { return m_Picture3; }
    QRadioButton *red() const { return m_red; }
    QRadioButton *black() const { return m_black; }

    QCheckBox *Check3() const { return m_Check3; }
    QLineEdit *Text1() const { return m_Text1; }
    QLabel *Image15() const { return m_Image15; }
    QLabel *Label11() const { return m_Label11; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void buildGeneralOptions();
    void buildSigningIn();
    void buildTimestamps();
    void buildAlerts();
    void buildWindowRename();
    QFrame *addSection(int index, const char *banner, double width, double height);
    QLabel *addToggle(QWidget *parent, const char *name, double left, double top, double width,
                      double height, void (frmoptions::*handler)());
    void toggle(QLabel *label);
    void setToggle(QLabel *label, bool on);
    QMessageBox::StandardButton ask(QWidget *parent, QMessageBox::Icon icon, const QString &text,
                                    QMessageBox::StandardButtons buttons);
    // True when the key went to the window itself rather than to one of its controls.
    bool keyForWindow() const;
    void firstRun();

    Services m_services;
    MessageBox m_messageBox;
    QPixmap m_header;
    qint16 m_LastSection = 0;

    QMap<int, FlashButton *> m_UserControl11;
    QMap<int, QFrame *> m_Frame2;
    QHash<QString, FlashPlayer *> m_banners;
    QHash<QLabel *, void (frmoptions::*)()> m_toggles;
    QPushButton *m_Command1 = nullptr;
    QPushButton *m_Command2 = nullptr;

    QLabel *m_Label1 = nullptr;
    QLabel *m_Label21 = nullptr;
    QLabel *m_Label6 = nullptr;
    QLabel *m_Label12 = nullptr;
    QLabel *m_Label2 = nullptr;
    QLabel *m_Label4 = nullptr;
    QLabel *m_Label3 = nullptr;
    QLabel *m_Label15 = nullptr;
    QRadioButton *m_fn = nullptr;
    QRadioButton *m_address = nullptr;

    QComboBox *m_Combo1 = nullptr;
    QCheckBox *m_Check1 = nullptr;
    QCheckBox *m_mw = nullptr;
    QCheckBox *m_ti = nullptr;
    QLabel *m_mwi = nullptr;
    QLabel *m_tii = nullptr;

    QCheckBox *m_Check2 = nullptr;
    QLineEdit *m_prefix = nullptr;
    QLineEdit *m_postfix = nullptr;
    QLabel *m_Label18 = nullptr;
    QWidget *m_Picture3 = nullptr;
    QRadioButton *m_red = nullptr;
    QRadioButton *m_black = nullptr;

    QCheckBox *m_Check3 = nullptr;
    QLineEdit *m_Text1 = nullptr;
    QLabel *m_Image15 = nullptr;
    QLabel *m_Label11 = nullptr;
};
