/*
 * Drives the tray form against in-memory settings and a fake window system, and checks what a
 * sign-in report does to the icon's tip and the messenger window's caption, and how the menu
 * behaves. The fixture sets the switches and runs Form_Load before the test body, so a test starts
 * with a visible icon and the resting tip. Reports go in through changetraycaption; the tip is
 * read back from the form, the captions from the writes that the fake collects. Those writes pile
 * up, so a test clears them before it checks a later report.
 */
#include "FakeWindowSystem.h"
#include "MemorySettingsStore.h"
#include "frmTitle.h"
#include "frmTray.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

// The joining line breaks take four characters of the 63 that a tip can hold: 29 + 4 + 30 just
// fits for "Processing other information.", while 37 + 4 + 23 is one too many.
QString tip(const char *first, const char *second)
{
    return QLatin1String(first) + QStringLiteral("\r\n\r\n") + QLatin1String(second);
}

class TrayTest : public testing::Test
{
protected:
    TrayTest()
        : title(settings, windows),
          tray(
              settings, title, QStringLiteral(QUORVEX_BIN_DIR),
              {{QStringLiteral("mnuhelp"), QStringLiteral("&Help..."),
                [this] { clicked << "help"; }},
               {QString(), QStringLiteral("-"), {}},
               {QStringLiteral("mnulog"), QStringLiteral("&Log..."), [this] { clicked << "log"; }}})
    {
        // The caption needs a window to go to, so the fake is given one under the messenger's
        // class name.
        windows.windows["msnmsblclass"] = 5;
        settings.setOption("progress", "1");
        settings.setOption("trayicon", "1");
        settings.setOption("messengerwindow", "1");
        tray.Form_Load();
    }

    // Keeps the order of the writes and drops the window half of each pair.
    QList<QByteArray> captions() const
    {
        QList<QByteArray> written;
        for (const auto &write : windows.writes)
            written << write.second;
        return written;
    }

    // Members are built in this order: title and tray take references to the stores above them,
    // and the menu callbacks append to clicked, so tray comes last and is destroyed first.
    MemorySettingsStore settings;
    FakeWindowSystem windows;
    frmTitle title;
    QStringList clicked;
    frmTray tray;
};

} // namespace

TEST_F(TrayTest, EachProgressReportHasItsTipAndCaption)
{
    struct Row
    {
        QByteArray text;
        QString tip;
        QByteArray caption; // empty: none handed over
    };
    // Reports are matched whole and by case: "ver" and "Project Quorvex - Logged In" both land in
    // the row for other information, unlike "VER" and "Project Quorvex".
    const QList<Row> rows = {
        {"XFR", tip("Processing transfer command.", "Suggested progress: 10%"), {}},
        {"LST", tip("Processing contact list.", "Suggested progress: 75%"),
         "Suggested signin progress: 75%"},
        {"ILN", tip("Processing online list.", "Suggested progress: 90%"),
         "Suggested signin progress: 90%"},
        {"CHG", tip("Processing online list.", "Suggested progress: 95%"),
         "Suggested signin progress: 95%"},
        {"VER", tip("Processing version command.", "Suggested progress: 5%"),
         "Suggested signin progress: 5%"},
        // 64 characters: the last one does not fit the tip.
        {"CVR", tip("Processing Messenger version command.", "Suggested progress: 10"),
         "Suggested signin progress: 10%"},
        {"USR", tip("Processing user information.", "Suggested progress: 15%"),
         "Suggested signin progress: 15%"},
        {"MSG", tip("Processing user information.", "Suggested progress: 35%"),
         "Suggested signin progress: 35%"},
        {"GTC", tip("Processing user information.", "Suggested progress: 25%"),
         "Suggested signin progress: 25%"},
        {"SYN", tip("Synchronizing.", "Suggested progress: 30%"), "Suggested signin progress: 30%"},
        {"Project Quorvex", QStringLiteral("Project Quorvex"), "MSN Messenger"},
        {"OUT", QStringLiteral("Project Quorvex"), "MSN Messenger"},
        {"ver", tip("Processing other information.", "Suggested signin progress: 95%"),
         "Suggested signin progress: 95%"},
        {"", tip("Processing other information.", "Suggested signin progress: 95%"),
         "Suggested signin progress: 95%"},
        {"Project Quorvex - Logged In",
         tip("Processing other information.", "Suggested signin progress: 95%"),
         "Suggested signin progress: 95%"},
    };
    for (const Row &row : rows) {
        windows.writes.clear();
        tray.changetraycaption(row.text);
        EXPECT_EQ(tray.tip(), row.tip) << row.text.toStdString();
        EXPECT_LE(tray.tip().size(), 63);
        // QString::replace changes the string in place, so it works on a copy. The icon itself
        // gets plain line feeds where the form's tip has CR LF.
        QString shown = row.tip;
        EXPECT_EQ(tray.icon().toolTip(),
                  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        // Comparing whole lists also catches a caption written twice, or one written for XFR,
        // which expects none.
        EXPECT_EQ(captions(),
                  row.caption.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{row.caption})
            << row.text.toStdString();
    }
}

TEST_F(TrayTest, TheRestingRowsHandOverTheRenameCaption)
{
    title.Text1->setText(QString());
    tray.changetraycaption("OUT");
    EXPECT_EQ(captions(), QList<QByteArray>({"MSN Messenger"})) << "switched off, box empty";
    title.Check1->setChecked(true);
    title.Text1->setText(QStringLiteral("Quorvex"));
    // Drops the caption from "OUT", so that just the one written after the rename was switched on
    // is compared.
    windows.writes.clear();
    tray.changetraycaption("Project Quorvex");
    EXPECT_EQ(captions(), QList<QByteArray>({"Quorvex"}));
}

TEST_F(TrayTest, TheSwitchesAreReadAtEachReport)
{
    EXPECT_EQ(tray.tip(), QStringLiteral("Project Quorvex"));
    // Switching the icon off holds back the tip alone; the window caption is still written.
    settings.setOption("trayicon", "0");
    tray.changetraycaption("VER");
    EXPECT_EQ(tray.tip(), QStringLiteral("Project Quorvex")) << "the icon keeps its tip";
    EXPECT_EQ(captions(), QList<QByteArray>({"Suggested signin progress: 5%"}));

    settings.setOption("trayicon", "1");
    tray.changetraycaption("USR");
    // Switching progress off stops both outputs, even for the resting report, so the tip from
    // "USR" is still there after two more reports.
    settings.setOption("progress", "0");
    windows.writes.clear();
    tray.changetraycaption("LST");
    tray.changetraycaption("Project Quorvex");
    EXPECT_EQ(tray.tip(), tip("Processing user information.", "Suggested progress: 15%"))
        << "with the display off, an earlier tip stays";
    EXPECT_TRUE(windows.writes.isEmpty());
}

TEST_F(TrayTest, OnlyTheRightButtonOpensTheMenu)
{
    EXPECT_TRUE(tray.icon().isVisible());
    QStringList captions;
    for (const QAction *action : tray.menu()->actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(captions, QStringList({"&Help...", "-", "&Log..."}));

    // The signal is emitted by hand, so no real click or system tray is needed to try each reason.
    for (auto reason :
         {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick}) {
        emit tray.icon().activated(reason);
        EXPECT_FALSE(tray.menu()->isVisible()) << reason;
    }
    emit tray.icon().activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(tray.menu()->isVisible());
    // The last entry is "&Log...", so a single "log" in clicked shows that the callback belongs to
    // its own entry and that opening the menu ran none.
    tray.menu()->actions().last()->trigger();
    tray.menu()->hide();
    EXPECT_EQ(clicked, QStringList({"log"}));

    tray.Form_Unload();
    EXPECT_FALSE(tray.icon().isVisible());
}
