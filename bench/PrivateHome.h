#pragma once

// A home of the benchmark's own: HOME and the XDG folders of this process, and so of every
// program it starts, point into a fresh temporary folder that is removed when the object goes,
// so that nothing a benchmark runs writes into the caller's home (the program's settings file
// above all). Held in a static, it is removed on std::exit too.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class PrivateHome
{
public:
    PrivateHome()
    {
        char folder[] = "/tmp/quorvex-bench-XXXXXX";
        if (!mkdtemp(folder))
            stop("mkdtemp");
        m_root = folder;
        // X clients without XAUTHORITY look for their cookie in HOME.
        const char *home = std::getenv("HOME");
        if (home && !std::getenv("XAUTHORITY"))
            setenv("XAUTHORITY", (std::string(home) + "/.Xauthority").c_str(), 1);
        const struct
        {
            const char *variable;
            const char *name;
        } folders[] = {{"HOME", "home"},
                       {"XDG_CONFIG_HOME", "config"},
                       {"XDG_DATA_HOME", "data"},
                       {"XDG_CACHE_HOME", "cache"},
                       {"XDG_RUNTIME_DIR", "runtime"}};
        for (const auto &folder : folders) {
            const std::string path = m_root + "/" + folder.name;
            if (mkdir(path.c_str(), 0700) != 0)
                stop("mkdir");
            setenv(folder.variable, path.c_str(), 1);
        }
    }

    ~PrivateHome()
    {
        nftw(
            m_root.c_str(),
            [](const char *path, const struct stat *, int, FTW *) { return std::remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }

    PrivateHome(const PrivateHome &) = delete;
    PrivateHome &operator=(const PrivateHome &) = delete;

    // Where the program keeps its settings file.
    std::string config() const { return m_root + "/config"; }
    std::string root() const { return m_root; }

private:
    [[noreturn]] static void stop(const char *what)
    {
        std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what,
                     std::strerror(errno));
        std::exit(1);
    }

    std::string m_root;
};
