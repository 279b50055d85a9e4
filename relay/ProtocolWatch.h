#pragma once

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

// Reads and may rewrite every whole command on its way, one call per command.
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
    virtual Result clientBlock(QByteArray &block, ElementState &element, ElementIO &io) = 0;
    virtual Result serverBlock(QByteArray &block, ElementState &element, ElementIO &io) = 0;
    // Runs a conversation command; true for every known command word.
    virtual bool parse(const QByteArray &, const QByteArray &, ElementState &, ElementIO &)
    {
        return false;
    }
};

class PassThroughWatch : public ProtocolWatch
{
public:
    Result clientBlock(QByteArray &, ElementState &, ElementIO &) override { return Result::Relay; }
    Result serverBlock(QByteArray &, ElementState &, ElementIO &) override { return Result::Relay; }
};
