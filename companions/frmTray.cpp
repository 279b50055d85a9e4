/*
 * Shows progress reports as an icon tip and a window caption, and opens a menu from the icon. A
 * report enters through changetraycaption, which checks the options, looks the text up with
 * progressFor, hands a caption to frmTitle and the tip to setTip. The menu opens in two ways: from
 * the activated signal, and from an application-wide event filter that watches Qt's own icon
 * window. The same filter remembers where a tip was asked for, so that setTip can change it while
 * it is visible.
 */
#include "frmTray.h"

#include "MediaFolder.h"
#include "Options.h"
#include "ProgramIcon.h"
#include "frmTitle.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>

namespace {

const QString RestingTip = QStringLiteral("Project Quorvex");

QString twoLines(const char *first, const char *second)
{
    return QLatin1String(first) + QStringLiteral("\r\n\r\n") + QLatin1String(second);
}

} // namespace

frmTray::frmTray(SettingsStore &settings, frmTitle &title, const QString &programFolder,
                 const QList<frmMain::MenuItem> &menu, QObject *parent)
    : QObject(parent), m_settings(settings), m_title(title), m_menu(std::make_unique<QMenu>())
{
    for (const frmMain::MenuItem &item : menu) {
        if (item.caption == QLatin1String("-")) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(item.caption);
        action->setObjectName(item.name);
        // The handler is copied into the lambda, so the action does not depend on the caller's
        // list staying alive. An empty handler makes the click do nothing.
        connect(action, &QAction::triggered, this, [handler = item.handler] {
            if (handler)
                handler();
        });
    }
    m_icon.setIcon(programIcon(mediaFolder(programFolder)));
    connect(&m_icon, &QSystemTrayIcon::activated, this, &frmTray::Form_MouseMove);
    // The toolkit's own icon window in an embedding tray host reports the context request on
    // the right button's press; its mouse events are taken here so that only the release counts.
    QCoreApplication::instance()->installEventFilter(this);
}

// Defined here because unique_ptr needs the complete QMenu type to delete it, and the header only
// declares it.
frmTray::~frmTray() = default;

void frmTray::Form_Load()
{
    setTip(RestingTip);
    m_icon.show();
}

void frmTray::Form_Unload()
{
    m_icon.hide();
}

frmTray::Progress frmTray::progressFor(const QByteArray &text, const QByteArray &renameCaption)
{
    struct Row
    {
        const char *text;
        const char *first;
        const char *second;
        const char *caption;
    };
    // A null caption leaves the window's caption as it is. "LST" gives a tip of "Processing
    // contact list.", an empty line and "Suggested progress: 75%", with the caption "Suggested
    // signin progress: 75%".
    static const Row rows[] = {
        {"XFR", "Processing transfer command.", "Suggested progress: 10%", nullptr},
        {"LST", "Processing contact list.", "Suggested progress: 75%",
         "Suggested signin progress: 75%"},
        {"ILN", "Processing online list.", "Suggested progress: 90%",
         "Suggested signin progress: 90%"},
        {"CHG", "Processing online list.", "Suggested progress: 95%",
         "Suggested signin progress: 95%"},
        {"VER", "Processing version command.", "Suggested progress: 5%",
         "Suggested signin progress: 5%"},
        {"CVR", "Processing Messenger version command.", "Suggested progress: 10%",
         "Suggested signin progress: 10%"},
        {"USR", "Processing user information.", "Suggested progress: 15%",
         "Suggested signin progress: 15%"},
        {"MSG", "Processing user information.", "Suggested progress: 35%",
         "Suggested signin progress: 35%"},
        {"GTC", "Processing user information.", "Suggested progress: 25%",
         "Suggested signin progress: 25%"},
        {"SYN", "Synchronizing.", "Suggested progress: 30%", "Suggested signin progress: 30%"},
    };
    for (const Row &row : rows) {
        // The whole text must match, including case; a longer text that merely starts with "LST"
        // falls through to the last return.
        if (text == row.text) {
            Progress progress{twoLines(row.first, row.second), std::nullopt};
            if (row.caption)
                progress.caption = QByteArray(row.caption);
            return progress;
        }
    }
    if (text == "Project Quorvex" || text == "OUT")
        return {RestingTip, renameCaption};
    return {twoLines("Processing other information.", "Suggested signin progress: 95%"),
            QByteArray("Suggested signin progress: 95%")};
}

QString frmTray::cutTip(const QString &tip)
{
    // CR and LF count as one character each. The fallback tip has 29 + 4 + 30 = 63 characters and
    // just fits; the "CVR" tip has 37 + 4 + 23 = 64 and is cut before its percent sign.
    return tip.left(TipLength);
}

void frmTray::changetraycaption(const QByteArray &newcaption)
{
    // This option stops both outputs, while TrayIcon below stops only the tip.
    if (!Options::isOn(m_settings, Options::Progress))
        return;
    const bool toIcon = Options::isOn(m_settings, Options::TrayIcon);
    const Progress progress = progressFor(newcaption, m_title.renameCaption());
    if (progress.caption)
        m_title.setwindowcaption(*progress.caption);
    if (toIcon)
        setTip(progress.tip);
}

void frmTray::setTip(const QString &tip)
{
    // Cut before the breaks are shortened, so the limit applies to the CR LF form that tip()
    // returns.
    m_tip = cutTip(tip);
    QString shown = m_tip;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Read before the new tip is set, to tell below whether the visible tip is this icon's.
    const QString before = m_icon.toolTip();
    m_icon.setToolTip(shown);
    // The toolkit's icon window in an embedding tray host shows its tip as it was when the
    // pointer came to rest; while the pointer stays, the tip shown is changed in place.
    if (m_tipHost && m_tipHost->underMouse() && QToolTip::isVisible() &&
        QToolTip::text() == before && shown != before)
        QToolTip::showText(m_tipAt, shown, m_tipHost);
}

void frmTray::Form_MouseMove(QSystemTrayIcon::ActivationReason reason)
{
    // Only the right button opens the menu; clicks and double clicks do nothing. A tray host
    // that draws the icon itself asks for the menu when its own right button rule says so.
    if (reason == QSystemTrayIcon::Context)
        m_menu->popup(QCursor::pos());
}

bool frmTray::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // The class is internal to Qt, so it is matched by name. Returning false lets Qt show the tip
    // itself.
    if (type == QEvent::ToolTip && watched->inherits("QSystemTrayIconSys")) {
        m_tipHost = static_cast<QWidget *>(watched);
        m_tipAt = static_cast<QHelpEvent *>(event)->globalPos();
        return false;
    }
    // Events of the whole application pass here, so the cheap type test comes first; it also makes
    // the mouse event casts below valid.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseButtonRelease)
        return false;
    if (static_cast<QMouseEvent *>(event)->button() != Qt::RightButton ||
        !watched->inherits("QSystemTrayIconSys"))
        return false;
    if (type == QEvent::MouseButtonRelease)
        m_menu->popup(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
    // The press and double click are swallowed as well, otherwise Qt would act on them before the
    // release opens the menu.
    return true;
}
