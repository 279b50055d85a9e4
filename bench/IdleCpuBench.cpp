// Measures the program's CPU while it idles signed in, with the renamer on and many other windows
// on the display: the renamer's window watch runs all the while; or, with --first-run, while it
// idles on its first run with nothing stored, its options window open. Runs the real program with
// a home and settings of its own, on the X display it is given (an Xvfb one) and on port 1090, so
// it is run inside a network namespace of its own: see the README.

#include "PrivateHome.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int OtherWindows = 200;
constexpr const char *Caption = "Quorvex at work";

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "idle_bench: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

std::string folderOfSelf()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        fail("readlink");
    path[length] = '\0';
    std::string self(path);
    return self.substr(0, self.rfind('/'));
}

// Clock ticks the process has spent, user and system.
long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in brackets and may hold blanks.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int index = 3; rest >> field; ++index) {
        if (index == 14)
            utime = std::stol(field);
        if (index == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// The program's children (the Win32 helper under wine, when a prefix is given).
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    std::vector<pid_t> children;
    for (pid_t child; list >> child;)
        children.push_back(child);
    return children;
}

long childTicks(pid_t pid)
{
    long ticks = 0;
    for (pid_t child : childrenOf(pid))
        ticks += cpuTicks(child);
    return ticks;
}

int listenOn(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
        fail("listen");
    return fd;
}

int portOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

int connectToProxy()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(1090);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fail("connect to 127.0.0.1:1090");
}

void sendAll(int fd, const std::string &bytes)
{
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
        fail("send");
}

std::string caption(Display *display, Window window)
{
    XTextProperty text{};
    std::string result;
    if (XGetWMName(display, window, &text) && text.value) {
        result.assign(reinterpret_cast<const char *>(text.value), text.nitems);
        XFree(text.value);
    }
    return result;
}

// Whether a window with that caption is mapped, at the top or inside a window manager's frame.
bool shown(Display *display, Window window, const std::string &wanted, int depth = 0)
{
    XWindowAttributes attributes{};
    if (depth > 0 &&
        (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable))
        return false;
    if (depth > 0 && caption(display, window) == wanted)
        return true;
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (depth < 3 && XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i)
            found = shown(display, children[i], wanted, depth + 1);
        XFree(children);
    }
    return found;
}

// Starts the program with the display and the home of this process.
pid_t start(const std::string &program, const std::string &winePrefix, const PrivateHome &home)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The native desktop alone unless a Wine prefix is given.
        setenv("WINEPREFIX",
               winePrefix.empty() ? (home.root() + "/no-prefix").c_str() : winePrefix.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// The share of a core the process uses over the seconds given, in per cent, and its children's.
std::pair<double, double> load(pid_t pid, int seconds)
{
    const long before = cpuTicks(pid);
    const long childrenBefore = childTicks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long after = cpuTicks(pid);
    const long childrenAfter = childTicks(pid);
    const double tick = 100.0 / double(sysconf(_SC_CLK_TCK)) / seconds;
    return {double(after - before) * tick, double(childrenAfter - childrenBefore) * tick};
}

void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

void writeSettings(const PrivateHome &home, const std::string &text)
{
    std::ofstream ini(home.config() + "/ProjectQuovrex.ini");
    ini << text;
}

// The first run: nothing stored, so the program opens its options window and waits on it.
int firstRun(Display *display, const std::string &program, int seconds, const PrivateHome &home)
{
    writeSettings(home, "");
    const pid_t pid = start(program, {}, home);
    const Window root = DefaultRootWindow(display);
    const std::string title = "Project Quorvex - Options";
    bool open = false;
    for (int i = 0; i < 100 && !open; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        open = shown(display, root, title);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double percent = load(pid, seconds).first;
    open = open && shown(display, root, title);
    stop(pid);
    std::printf("idle CPU, first run, options window open: %.2f %% of one core over %d s (target "
                "under 0.3 %%) %s\n",
                percent, seconds, percent < 0.3 ? "met" : "MISSED");
    std::printf("options window: %s\n", open ? "shown" : "NOT shown");
    return open ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 30;
    std::string program = folderOfSelf() + "/quorvex";
    std::string winePrefix;
    bool first = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--wine-prefix") == 0 && i + 1 < argc)
            winePrefix = argv[++i];
        else if (std::strcmp(argv[i], "--first-run") == 0)
            first = true;
        else
            program = argv[i];
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "idle_bench: no X display (run it under xvfb-run)\n");
        return 1;
    }
    static const PrivateHome home;
    if (first) {
        const int result = firstRun(display, program, seconds, home);
        XCloseDisplay(display);
        return result;
    }
    const Window root = DefaultRootWindow(display);
    for (int i = 0; i < OtherWindows; ++i) {
        const Window window = XCreateSimpleWindow(display, root, i, i, 60, 40, 0, 0, 0);
        std::string name = "other" + std::to_string(i);
        XClassHint hint{name.data(), name.data()};
        XSetClassHint(display, window, &hint);
        XMapWindow(display, window);
    }
    const Window messenger = XCreateSimpleWindow(display, root, 300, 300, 200, 100, 0, 0, 0);
    std::string instance = "msnmsgr";
    std::string className = "msnmsblclass";
    XClassHint hint{instance.data(), className.data()};
    XSetClassHint(display, messenger, &hint);
    XStoreName(display, messenger, "MSN Messenger");
    XMapWindow(display, messenger);
    XSync(display, False);

    writeSettings(home, std::string("[Options]\nuseristyping=True\ninitialStatus=Online\n"
                                    "progress=1\nmessengerwindow=1\ntrayicon=1\nwindowrename=1\n"
                                    "windowrenamecaption=") +
                            Caption + "\n");

    const int server = listenOn(0);
    const pid_t pid = start(program, winePrefix, home);

    // Signs in: a SOCKS4 connect to the stand-in server, then the client's first status change.
    const int client = connectToProxy();
    std::string request("\x04\x01", 2);
    const int port = portOf(server);
    request += char(port >> 8);
    request += char(port & 0xff);
    request += std::string("\x7f\x00\x00\x01", 4);
    request += "user";
    request += '\0';
    sendAll(client, request);
    const int accepted = accept(server, nullptr, nullptr);
    char reply[8];
    if (accepted < 0 || recv(client, reply, sizeof reply, MSG_WAITALL) != 8)
        fail("SOCKS4 reply");
    sendAll(client, "VER 1 MSNP9 MSNP8 CVR0\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sendAll(client, "CHG 2 NLN 0\r\n");
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const auto [percent, helper] = load(pid, seconds);
    const std::string written = caption(display, messenger);

    stop(pid);
    close(client);
    close(accepted);
    close(server);
    XCloseDisplay(display);

    std::printf("idle CPU, signed in, renamer on, %d other windows: %.2f %% of one core over %d s "
                "(target under 1 %%) %s\n",
                OtherWindows, percent, seconds, percent < 1.0 ? "met" : "MISSED");
    if (!winePrefix.empty())
        std::printf("its Win32 helper under wine: %.2f %% of one core\n", helper);
    std::printf("Messenger window caption: \"%s\" %s\n", written.c_str(),
                written == Caption ? "(renamed)" : "(NOT renamed)");
    return 0;
}
