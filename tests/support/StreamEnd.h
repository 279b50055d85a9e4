#pragma once

// How one end of a stream ended, direct or through the relay: what the transport tests and the
// transfer benchmark compare.
enum class StreamEnd
{
    Open,
    Eof,
    Reset,
    // The end reset its own connection once what it was to read had come.
    Own
};

inline const char *endName(StreamEnd end)
{
    switch (end) {
    case StreamEnd::Open:
        return "open";
    case StreamEnd::Eof:
        return "end of stream";
    case StreamEnd::Reset:
        return "reset";
    case StreamEnd::Own:
        return "own reset";
    }
    return "?";
}
