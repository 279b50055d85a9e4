// The relay alone, for the benchmark: the start-up form with a pass-through watch on the port
// given (0: any free one). It prints the port it listens on, then relays until it is ended.

#include "Clock.h"
#include "MSNProxy.h"
#include "MemorySettingsStore.h"
#include "NoForms.h"
#include "RelayContext.h"
#include "frmMain.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    // Two descriptors per held connection.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    QCoreApplication app(argc, argv);
    const quint16 port = argc > 1 ? quint16(std::atoi(argv[1])) : 0;

    MemorySettingsStore settings;
    settings.setOption("useristyping", "True");
    SystemClock clock;
    NoForms forms;
    PassThroughWatch watch;
    std::unique_ptr<RelayContext> context;
    frmMain form(
        settings, clock, forms,
        [&context]() -> std::unique_ptr<RelayElement> {
            return std::make_unique<MSNProxy>(*context);
        },
        port);
    context = std::make_unique<RelayContext>(RelayContext{form.shared, forms, watch});

    if (form.Form_Load() != frmMain::LoadResult::Listening) {
        std::fprintf(stderr, "relay host: cannot listen on port %u\n", unsigned(port));
        return 1;
    }
    std::printf("%u\n", unsigned(form.listenPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
