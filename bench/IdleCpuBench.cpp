// Measures the program's CPU while it idles signed in, with the renamer on and many other windows
// on the display: the renamer's window watch runs all the while. Then the round trip of small
// blocks relayed while the sign-in progress writes the caption after each. Or, with --first-run,
// its CPU while it idles on its first run with nothing stored, its options window open. Runs the
// real program with a home and settings of its own, on the X display it is given (an Xvfb one) and
// on port 1090, so it is run inside a network namespace of its own: see the README. With a Wine
// prefix, and a Windows program run in it for the while, it also tells what Wine costs.

#include "PrivateHome.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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
constexpr int RoundTrips = 200;
constexpr int TripPauseMs = 30;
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
    // A process that has gone meanwhile.
    if (text.rfind(')') == std::string::npos)
        return 0;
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

// The processes that run in the Wine prefix (they all carry it in their environment), but for
// the given ones.
std::vector<pid_t> wineProcesses(const std::string &prefix, const std::vector<pid_t> &except)
{
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (!proc)
        return found;
    const std::string wanted = "WINEPREFIX=" + prefix;
    while (const dirent *entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0 || std::find(except.begin(), except.end(), pid) != except.end())
            continue;
        std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
        for (std::string variable; std::getline(environ, variable, '\0');) {
            if (variable == wanted) {
                found.push_back(pid);
                break;
            }
        }
    }
    closedir(proc);
    return found;
}

long ticksOf(const std::vector<pid_t> &pids)
{
    long ticks = 0;
    for (pid_t pid : pids)
        ticks += cpuTicks(pid);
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

void receiveAll(int fd, size_t size)
{
    std::string bytes(size, '\0');
    if (recv(fd, bytes.data(), size, MSG_WAITALL) != ssize_t(size))
        fail("recv");
}

// Milliseconds from a client block to the server's answer back through the relay, each way a
// relayed block after which the progress display writes the caption. Spread over a few seconds,
// as a conversation's blocks are.
std::vector<double> roundTrips(int client, int server)
{
    const std::string ping = "PNG\r\n";
    const std::string pong = "QNG 50\r\n";
    std::vector<double> trips;
    for (int i = 0; i < RoundTrips; ++i) {
        const auto start = std::chrono::steady_clock::now();
        sendAll(client, ping);
        receiveAll(server, ping.size());
        sendAll(server, pong);
        receiveAll(client, pong.size());
        trips.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        std::this_thread::sleep_for(std::chrono::milliseconds(TripPauseMs));
    }
    std::sort(trips.begin(), trips.end());
    return trips;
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
    std::string windowsProgram;
    bool first = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--wine-prefix") == 0 && i + 1 < argc)
            winePrefix = argv[++i];
        else if (std::strcmp(argv[i], "--wine-program") == 0 && i + 1 < argc)
            windowsProgram = argv[++i];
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

    // A Windows program in the prefix, as the client would be, up before the program starts.
    pid_t windows = 0;
    int windowsInput[2] = {-1, -1};
    if (!windowsProgram.empty()) {
        // Its input stays open while it runs: a program may end with its input.
        if (pipe(windowsInput) != 0)
            fail("pipe");
        windows = fork();
        if (windows == 0) {
            dup2(windowsInput[0], STDIN_FILENO);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            close(windowsInput[1]);
            setenv("WINEPREFIX", winePrefix.c_str(), 1);
            setenv("WINEDEBUG", "-all", 1);
            execlp("wine", "wine", windowsProgram.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
    }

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

    const std::vector<pid_t> notWine = {getpid(), pid};
    const std::vector<pid_t> wine =
        winePrefix.empty() ? std::vector<pid_t>() : wineProcesses(winePrefix, notWine);
    const long wineBefore = ticksOf(wine);
    const auto [percent, helper] = load(pid, seconds);
    const double winePercent =
        double(ticksOf(wine) - wineBefore) * 100.0 / double(sysconf(_SC_CLK_TCK)) / seconds;
    const std::string written = caption(display, messenger);
    const std::vector<double> trips = roundTrips(client, accepted);

    stop(pid);
    if (windows > 0) {
        // It ends with its input, or is killed.
        close(windowsInput[1]);
        close(windowsInput[0]);
        for (int i = 0; i < 100 && waitpid(windows, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (kill(windows, SIGKILL) == 0)
            waitpid(windows, nullptr, 0);
    }
    // Wine ends a few seconds after its last program unless something keeps it.
    size_t remaining = 0;
    for (int i = 0; i < 30 && !winePrefix.empty(); ++i) {
        remaining = wineProcesses(winePrefix, {getpid()}).size();
        if (remaining == 0)
            break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    close(client);
    close(accepted);
    close(server);
    XCloseDisplay(display);

    std::printf("idle CPU, signed in, renamer on, %d other windows: %.2f %% of one core over %d s "
                "(target under 1 %%) %s\n",
                OtherWindows, percent, seconds, percent < 1.0 ? "met" : "MISSED");
    if (!winePrefix.empty()) {
        std::printf("its Win32 helper under wine: %.2f %% of one core\n", helper);
        std::printf("Wine processes of the prefix: %zu, %.2f %% of one core together; %zu left "
                    "up to 30 s after the program and the Windows program ended\n",
                    wine.size(), winePercent, remaining);
    }
    const double median = trips[trips.size() / 2];
    const double p90 = trips[trips.size() * 9 / 10];
    std::printf("relayed round trip with the progress caption, %d of them: median %.2f ms, p90 "
                "%.2f ms (target p90 at most 20 ms) %s\n",
                RoundTrips, median, p90, p90 <= 20.0 ? "met" : "MISSED");
    std::printf("Messenger window caption: \"%s\" %s\n", written.c_str(),
                written == Caption ? "(renamed)" : "(NOT renamed)");
    return 0;
}
