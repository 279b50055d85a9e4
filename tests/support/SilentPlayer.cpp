// A stand-in for a player that hangs: it takes the MPRIS name given (or a default one) on the
// session bus, prints "ready", and then never answers a call. Its object lives on the main
// thread, which never runs the event loop, so the calls that Qt queues for it stay queued.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString name = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QStringLiteral("org.mpris.MediaPlayer2.silent");
    QDBusConnection bus = QDBusConnection::sessionBus();
    QObject player;
    if (!bus.registerObject(QStringLiteral("/org/mpris/MediaPlayer2"), &player,
                            QDBusConnection::ExportAllContents) ||
        !bus.registerService(name)) {
        std::fprintf(stderr, "silent player: cannot take %s\n", qPrintable(name));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
