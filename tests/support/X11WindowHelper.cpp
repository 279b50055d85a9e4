// A stand-in for another program's top-level window: prints "window <id>" once it exists, then
// "message <name> <first> <second>" for every client message it receives, until its standard
// input closes. With --frame it is reparented into a frame window, as a window manager does.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    std::string className = "msnmsblclass";
    bool frame = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frame") == 0)
            frame = true;
        else if (std::strcmp(argv[i], "--class") == 0 && i + 1 < argc)
            className = argv[++i];
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Window root = DefaultRootWindow(display);
    Window window = XCreateSimpleWindow(display, root, 10, 10, 200, 100, 0, 0, 0);
    std::string instance = "msnmsgr";
    XClassHint hint{instance.data(), className.data()};
    XSetClassHint(display, window, &hint);
    XStoreName(display, window, "MSN Messenger");
    XSelectInput(display, window, StructureNotifyMask);
    if (frame) {
        const Window border = XCreateSimpleWindow(display, root, 0, 0, 220, 130, 0, 0, 0);
        XReparentWindow(display, window, border, 10, 20);
        XMapWindow(display, border);
    }
    XMapWindow(display, window);
    XSync(display, False);
    std::printf("window %lu\n", window);
    std::fflush(stdout);

    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage)
                continue;
            char *name = XGetAtomName(display, event.xclient.message_type);
            std::printf("message %s %ld %ld\n", name ? name : "?", event.xclient.data.l[0],
                        event.xclient.data.l[1]);
            std::fflush(stdout);
            if (name)
                XFree(name);
        }
        if (poll(fds, 2, -1) < 0)
            break;
        if (fds[1].revents) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
