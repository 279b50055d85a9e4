/*
 * Passes one arrival on in order, joining neighbouring raw pieces into one view, so that an
 * arrival without commands can be handed back uncopied.
 */
#include "BlockRelay.h"

namespace BlockRelay {

Arrival relayArrival(Framer &framer, QByteArrayView data, bool fromClient, ProtocolWatch &watch,
                     ElementState &element, ElementIO &io, QByteArray &out,
                     const std::function<void(const Block &block)> &afterBlock)
{
    Arrival arrival;
    // Raw pieces are views into data only while nothing was held before them.
    const bool inData = !framer.holding();
    QByteArrayView run;
    const auto takeRun = [&] {
        out.append(run);
        run = QByteArrayView();
    };

    framer.feed(data, [&](QByteArrayView piece, Block *command) {
        // The sink cannot end the feed, so the pieces after a stop are dropped here.
        if (!arrival.relayed)
            return;
        if (!command) {
            if (!inData)
                out.append(piece);
            else if (run.isEmpty())
                run = piece;
            else
                run = QByteArrayView(run.data(), piece.data() + piece.size());
            return;
        }
        // Raw bytes from before this command must be in out before the watch runs, as it may
        // append lines of its own there.
        takeRun();
        Block &block = *command;
        const ProtocolWatch::Result result = fromClient ? watch.clientBlock(block, element, io)
                                                        : watch.serverBlock(block, element, io);
        if (result == ProtocolWatch::Result::Stop) {
            arrival.relayed = false;
            return;
        }
        out.append(block.bytes());
        if (afterBlock)
            afterBlock(block);
    });
    // The view lasts only as long as the caller's data and is returned only when nothing in out
    // has to go before it.
    if (out.isEmpty())
        arrival.direct = run;
    else
        takeRun();
    return arrival;
}

} // namespace BlockRelay
