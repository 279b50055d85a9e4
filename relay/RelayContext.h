#pragma once

#include <QByteArray>

class Forms;
class ProtocolWatch;
struct SharedState;

// What every relay element of a run shares.
struct RelayContext
{
    SharedState &shared;
    Forms &forms;
    ProtocolWatch &watch;
    // One read buffer serves every element, since all of them run on the one thread. Large
    // reads keep the system calls per relayed byte few.
    QByteArray readBuffer = QByteArray(512 * 1024, Qt::Uninitialized);
};
