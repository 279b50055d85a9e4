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

// False once the watch has stopped the arrival (the program is ending); nothing more of it goes.
bool relayArrival(Framer &framer, QByteArrayView data, bool fromClient, ProtocolWatch &watch,
                  ElementState &element, ElementIO &io, QByteArray &out,
                  const std::function<void(const QByteArray &block)> &afterBlock);

} // namespace BlockRelay
