#include "BlockRelay.h"

namespace BlockRelay {

bool relayArrival(Framer &framer, QByteArrayView data, bool fromClient, ProtocolWatch &watch,
                  ElementState &element, ElementIO &io, QByteArray &out,
                  const std::function<void(const QByteArray &block)> &afterBlock)
{
    bool stopped = false;
    framer.feed(data, [&](QByteArrayView piece, bool command) {
        if (stopped)
            return;
        if (!command) {
            out.append(piece);
            return;
        }
        QByteArray block = piece.toByteArray();
        const ProtocolWatch::Result result = fromClient ? watch.clientBlock(block, element, io)
                                                        : watch.serverBlock(block, element, io);
        if (result == ProtocolWatch::Result::Stop) {
            stopped = true;
            return;
        }
        out.append(block);
        if (afterBlock)
            afterBlock(block);
    });
    return !stopped;
}

} // namespace BlockRelay
