// The relay alone, for the benchmark: the start-up form on the port given (0: any free one),
// with a pass-through watch, or with "--watches" the program's own watches under options that
// rewrite nothing. It prints the port it listens on, then relays until it is ended.

#include "Clock.h"
#include "Decorations.h"
#include "DescriptorLimit.h"
#include "Launcher.h"
#include "Library.h"
#include "MSNProxy.h"
#include "MemorySettingsStore.h"
#include "MessengerWatch.h"
#include "MprisPlayer.h"
#include "NoForms.h"
#include "Options.h"
#include "Registry.h"
#include "RelayContext.h"
#include "SystemInfo.h"
#include "frmMain.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Builds the relay's parts on the stack, ties them together through one context and hands control
// to the Qt event loop. The form is given a factory that makes an MSNProxy from that context,
// while the context itself refers to the form's shared state, so the form is built first and the
// context filled in before Form_Load. The exit code is 1 when listening fails, otherwise that of
// the event loop.
int main(int argc, char *argv[])
{
    raiseDescriptorLimit();

    QCoreApplication app(argc, argv);
    quint16 port = 0;
    bool watches = false;
    for (int i = 1; i < argc; ++i) {
        // Text that is not a number gives 0 and so any free port; of several ports the last one
        // counts.
        if (std::strcmp(argv[i], "--watches") == 0)
            watches = true;
        else
            port = quint16(std::atoi(argv[i]));
    }

    MemorySettingsStore settings;
    // Only UserIsTyping is set to true, the other eight to false.
    for (const Options::Key key :
         {Options::UserIsTyping, Options::Constants, Options::Timestamp, Options::AlertOffline,
          Options::AlertOpenWindow, Options::AlertCloseWindow, Options::AlertJoinWindow,
          Options::PreventTypo, Options::LastThing})
        (void)Options::setOn(settings, key, key == Options::UserIsTyping);
    SystemClock clock;
    NoForms forms;
    PassThroughWatch passThrough;
    LinuxSystemInfo system;
    MprisPlayer player;
    WineRegistry registry;
    DesktopLauncher launcher;
    Library library(settings, system, player, registry, launcher);
    // Declared before the form because the factory captures it by reference; it stays null until
    // the watch is chosen, and the factory must not run before then.
    std::unique_ptr<RelayContext> context;
    frmMain form(
        settings, clock, forms,
        [&context]() -> std::unique_ptr<RelayElement> {
            return std::make_unique<MSNProxy>(*context);
        },
        port);
    Decorations decorations(settings, clock, library, form.shared);
    MessengerWatch messenger(WatchServices{form.shared, settings, clock, library, decorations,
                                           forms, [](QByteArray &) { return false; }});
    // The cast gives both arms the common base type, so the reference binds to the chosen object
    // itself. Both watches are built either way.
    ProtocolWatch &watch = watches ? static_cast<ProtocolWatch &>(messenger) : passThrough;
    context = std::make_unique<RelayContext>(RelayContext{form.shared, forms, watch});

    if (form.Form_Load() != frmMain::LoadResult::Listening) {
        std::fprintf(stderr, "relay host: cannot listen on port %u\n", unsigned(port));
        return 1;
    }
    // With port 0 the system picks the number, so the form is asked for the real one.
    std::printf("%u\n", unsigned(form.listenPort()));
    // Into a pipe stdout is fully buffered, and without the flush a waiting parent would not see
    // the port while exec runs.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
