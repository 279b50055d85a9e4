#pragma once

#include "Block.h"
#include "ElementState.h"

#include <QByteArray>

// What a watch may do besides rewriting the block it was given.
class ElementIO
{
public:
    virtual ~ElementIO() = default;
    // To the client alone; it arrives before the block being inspected.
    virtual bool sendToClient(const QByteArray &bytes) = 0;
    virtual bool sendToServer(const QByteArray &bytes) = 0;
    virtual void raisePopup(const QByteArray &message) = 0;
    virtual void raiseLog(const QByteArray &message) = 0;
};

// Reads and may rewrite every whole command on its way, one call per command; what goes on is
// the block's bytes as the watch leaves them.
class ProtocolWatch
{
public:
    enum class Result
    {
        Relay,
        // Nothing more of this arrival is handled (the program is ending).
        Stop,
    };

    virtual ~ProtocolWatch() = default;
    virtual Result clientBlock(Block &block, ElementState &element, ElementIO &io) = 0;
    virtual Result serverBlock(Block &block, ElementState &element, ElementIO &io) = 0;
};

class PassThroughWatch : public ProtocolWatch
{
public:
    Result clientBlock(Block &, ElementState &, ElementIO &) override { return Result::Relay; }
    Result serverBlock(Block &, ElementState &, ElementIO &) override { return Result::Relay; }
};
