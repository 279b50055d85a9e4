#pragma once

#include "ElementState.h"
#include "Framer.h"
#include "ProtocolWatch.h"

#include <QByteArray>
#include <functional>

// One direction of a relayed connection, without its sockets: an arrival is framed, every whole
// command passes the watch, and what goes on is appended to out. Whatever the watch sends the
// same way goes through io, which the caller points at out as well, so the order holds.
namespace BlockRelay {

struct Arrival
{
    // False once the watch has stopped the arrival (the program is ending); nothing of it goes.
    bool relayed = true;
    // When out stays empty, what goes on is this part of the arrival itself: raw bytes pass
    // without a copy.
    QByteArrayView direct;
};

Arrival relayArrival(Framer &framer, QByteArrayView data, bool fromClient, ProtocolWatch &watch,
                     ElementState &element, ElementIO &io, QByteArray &out,
                     const std::function<void(const Block &block)> &afterBlock);

} // namespace BlockRelay
