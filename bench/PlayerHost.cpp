// The relay with the song-title tick, for the player benchmark: the start-up form with a
// pass-through watch on a free port, and the tick reading the song from the music player on the
// session bus that DBUS_SESSION_BUS_ADDRESS names. It prints the port, then runs until ended.

#include "Clock.h"
#include "FakeLauncher.h"
#include "FakeRegistry.h"
#include "Launcher.h"
#include "Library.h"
#include "MSNProxy.h"
#include "MemorySettingsStore.h"
#include "MprisPlayer.h"
#include "Nickname.h"
#include "NoForms.h"
#include "Options.h"
#include "Registry.h"
#include "RelayContext.h"
#include "SystemInfo.h"
#include "frmMain.h"

#include <QCoreApplication>
#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    MemorySettingsStore settings;
    (void)Options::setOn(settings, Options::UserIsTyping, true);
    SystemClock clock;
    NoForms forms;
    PassThroughWatch watch;
    LinuxSystemInfo system;
    MprisPlayer player;
    FakeRegistry registry;
    FakeLauncher launcher;
    Library library(settings, system, player, registry, launcher);
    std::unique_ptr<RelayContext> context;
    frmMain form(
        settings, clock, forms,
        [&context]() -> std::unique_ptr<RelayElement> {
            return std::make_unique<MSNProxy>(*context);
        },
        0);
    context = std::make_unique<RelayContext>(RelayContext{form.shared, forms, watch});
    // The song is the friendly name, as after "!winamp"; nobody is signed in, so nothing is sent.
    form.shared.winampOn = true;
    form.shared.winampPrefix = "Listening to";
    Nickname nickname(
        form.shared, [&form](int index) { return form.element(index); }, library, clock);
    nickname.start();

    if (form.Form_Load() != frmMain::LoadResult::Listening) {
        std::fprintf(stderr, "player host: cannot listen\n");
        return 1;
    }
    std::printf("%u\n", unsigned(form.listenPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
