#pragma once

#include "frmMain.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

class QMenu;
class QWidget;
class SettingsStore;
class frmTitle;

// The program's icon in the notification area, with the start-up form's menu on the right
// button, and the sign-in progress display: the relay's progress reports become the icon's tip
// and, through the renamer, the Messenger main window's caption.
class frmTray : public QObject
{
    Q_OBJECT

public:
    static constexpr int TipLength = 63;

    struct Progress
    {
        QString tip;
        // Handed to frmTitle::setwindowcaption; none for a tip-only step.
        std::optional<QByteArray> caption;
    };

    frmTray(SettingsStore &settings, frmTitle &title, const QString &programFolder,
            const QList<frmMain::MenuItem> &menu, QObject *parent = nullptr);
    ~frmTray() override;

    // Adds the icon with the resting tip; Form_Unload removes it.
    void Form_Load();
    void Form_Unload();

    void changetraycaption(const QByteArray &newcaption);

    // The row of the progress table for a reported text; renameCaption fills the resting rows.
    static Progress progressFor(const QByteArray &text, const QByteArray &renameCaption);
    // The tip as the notification area takes it: at most 63 characters, breaks as CR LF.
    static QString cutTip(const QString &tip);

    // The tip last given to the icon.
    QString tip() const { return m_tip; }
    QSystemTrayIcon &icon() { return m_icon; }
    QMenu *menu() const { return m_menu.get(); }

    void Form_MouseMove(QSystemTrayIcon::ActivationReason reason);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setTip(const QString &tip);

    SettingsStore &m_settings;
    frmTitle &m_title;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon m_icon;
    QString m_tip;
    // Where the toolkit's own icon window last showed the tip.
    QPointer<QWidget> m_tipHost;
    QPoint m_tipAt;
};
