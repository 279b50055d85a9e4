#pragma once

#include "EventSet.h"
#include "Logging.h"

#include <QByteArray>

class ProtocolWatch;
class RelayWindows;
struct SharedState;

// What every relay element of a run shares. It outlives every element.
struct RelayContext
{
    SharedState &shared;
    RelayWindows &forms;
    ProtocolWatch &watch;
    // Every element's descriptors and timers, on the thread the elements run on.
    EventSet &events = EventSet::forThread();
    // One read buffer serves every element, since all of them run on the one thread. Large
    // reads keep the system calls per relayed byte few.
    QByteArray readBuffer = QByteArray(512 * 1024, Qt::Uninitialized);
    // Causes that may repeat over many connections, each logged once and then counted.
    RepeatCounter eventSetFailures{};
    RepeatCounter drainsGivenUp{};
};
