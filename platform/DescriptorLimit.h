#pragma once

#include <sys/resource.h>

// Two descriptors per relayed connection: the inherited soft limit may be as low as 256, so the
// relay takes what the hard limit allows.
inline void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}
