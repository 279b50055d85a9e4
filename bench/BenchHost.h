#pragma once

// The relay under measurement, in a process of its own: quorvex_relay_host on a free port, or
// the real program on its own port 1090 with settings in the benchmark's private home (so that
// no first-run window opens); the program needs an X display and a network namespace of its own.
#include "BenchSockets.h"
#include "PrivateHome.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

struct Host
{
    pid_t pid = -1;
    uint16_t port = 0;

    // With home, the real program is started, its settings written there.
    explicit Host(const std::string &path, bool watches = false, const PrivateHome *home = nullptr)
    {
        const bool program = home != nullptr;
        if (program) {
            if (listensOn(1090)) {
                std::fprintf(stderr, "%s: port 1090 is taken already (run inside unshare -n)\n",
                             program_invocation_short_name);
                std::exit(1);
            }
            writeSettings(*home);
        }
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            fail("pipe");
        pid = fork();
        if (pid < 0)
            fail("fork");
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            if (program) {
                setenv("QT_QPA_PLATFORM", "xcb", 1);
                // The native desktop alone: no Wine prefix to start a helper in.
                setenv("WINEPREFIX", (home->root() + "/no-prefix").c_str(), 1);
                execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
            } else {
                execl(path.c_str(), path.c_str(), "0", watches ? "--watches" : nullptr,
                      static_cast<char *>(nullptr));
            }
            std::fprintf(stderr, "%s: cannot start %s: %s\n", program_invocation_short_name,
                         path.c_str(), std::strerror(errno));
            _exit(127);
        }
        close(out[1]);
        if (program) {
            close(out[0]);
            port = waitForProgram();
            return;
        }
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        port = uint16_t(std::atoi(line.c_str()));
        if (port == 0) {
            std::fprintf(stderr, "%s: the relay host did not start\n",
                         program_invocation_short_name);
            std::exit(1);
        }
    }

    ~Host()
    {
        if (pid > 0)
            end(SIGTERM);
    }

    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Sends signal and waits for the process's end: its wait status.
    int end(int signal)
    {
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

    static bool listensOn(uint16_t port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        const bool up =
            connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        close(fd);
        return up;
    }

    uint16_t waitForProgram() const
    {
        for (int i = 0; i < 200; ++i) {
            if (listensOn(1090))
                return 1090;
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                break;
            usleep(50 * 1000);
        }
        std::fprintf(stderr, "%s: the program does not listen on port 1090\n",
                     program_invocation_short_name);
        std::exit(1);
    }

    // Processor time used so far, in seconds.
    double cpuSeconds() const
    {
        FILE *file = openProc("stat");
        char line[1024];
        const bool read = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        const char *after = read ? std::strrchr(line, ')') : nullptr;
        unsigned long user = 0;
        unsigned long system = 0;
        if (!after || std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                                  &user, &system) != 2)
            fail("parse /proc stat");
        return double(user + system) / double(sysconf(_SC_CLK_TCK));
    }

    long rssKiB() const
    {
        FILE *file = openProc("status");
        char line[256];
        long kib = -1;
        while (std::fgets(line, sizeof line, file)) {
            if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
                break;
        }
        std::fclose(file);
        return kib;
    }

private:
    FILE *openProc(const char *name) const
    {
        const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
        FILE *file = std::fopen(path.c_str(), "r");
        if (!file)
            fail(("open " + path).c_str());
        return file;
    }

    // Settings that say the program has run before.
    static void writeSettings(const PrivateHome &home)
    {
        FILE *ini = std::fopen((home.config() + "/ProjectQuovrex.ini").c_str(), "w");
        if (!ini)
            fail("settings file");
        std::fputs("[Options]\nuseristyping=True\n", ini);
        std::fclose(ini);
    }
};

// The path of a program built beside this one.
inline std::string besideSelf(const char *argv0, const char *name)
{
    std::string path = argv0;
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + name;
}
