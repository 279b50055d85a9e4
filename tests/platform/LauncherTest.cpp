#include "Launcher.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char *program;
    const char *runs;
    QStringList arguments;
};

} // namespace

TEST(DesktopLauncher, WindowsPathsRunUnderWineAsOneArgument)
{
    const QList<Case> cases = {
        {"C:\\Program Files\\MSN Messenger\\msnmsgr.exe",
         "wine",
         {"C:\\Program Files\\MSN Messenger\\msnmsgr.exe"}},
        {"d:\\games\\a b;c.exe", "wine", {"d:\\games\\a b;c.exe"}},
        {"/usr/bin/xterm", "/usr/bin/xterm", {}},
        {"xterm -e sh", "xterm -e sh", {}},
        {"C:/Program Files/x.exe", "C:/Program Files/x.exe", {}},
        {"C:", "C:", {}},
        {"1:\\x.exe", "1:\\x.exe", {}},
        {"\\\\server\\share\\x.exe", "\\\\server\\share\\x.exe", {}},
        {"", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        const DesktopLauncher::Command command =
            DesktopLauncher::commandFor(QString::fromLatin1(c.program));
        EXPECT_EQ(command.program, QString::fromLatin1(c.runs));
        EXPECT_EQ(command.arguments, c.arguments);
    }
}

TEST(DesktopLauncher, AProgramThatCannotStartIsReported)
{
    DesktopLauncher launcher;
    EXPECT_FALSE(launcher.startProgram(QStringLiteral("/nonexistent/quorvex-no-such-program")));
    EXPECT_TRUE(launcher.startProgram(QStringLiteral("/bin/true")));
}
