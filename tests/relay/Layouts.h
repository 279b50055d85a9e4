#pragma once

#include "Recorded.h"

#include <QByteArray>
#include <QList>
#include <ostream>

// Text messages as three clients lay them out, seen through the relay: the Messenger client's
// (recorded: its format line is line 3), a console client's, which sends no format line, and a
// plug-in's, which puts a header of its own before the format line.
namespace Layouts {

struct Layout
{
    const char *name;
    // The payload up to and including the empty line that ends the headers.
    QByteArray headers;
    // It carries a format line, and with it a colour.
    bool formatted;
};

inline void PrintTo(const Layout &layout, std::ostream *out)
{
    *out << layout.name;
}

// The console client's message exactly as it went through.
inline const QByteArray ConsoleNick =
    "MSG 5 N 80\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
    "charset=UTF-8\r\n\r\n!nick Plain Gtmess";

inline QList<Layout> all()
{
    const QByteArray recorded = Recorded::clientText();
    const qsizetype start = recorded.indexOf("\r\n") + 2;
    return {
        {"Messenger", recorded.sliced(start, recorded.indexOf("\r\n\r\n") + 4 - start), true},
        {"Console", ConsoleNick.sliced(12, 62), false},
        {"PlugIn",
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
         "User-Agent: msn-pecan/0.1.4-16-g5c591d7\r\n"
         "X-MMS-IM-Format: FN=MS%20Sans%20Serif; EF=; CO=0; PF=0; RL=0\r\n\r\n",
         true},
    };
}

// A whole MSG whose line 0 begins with start and whose length field counts its payload.
inline QByteArray message(const QByteArray &start, const QByteArray &headers,
                          const QByteArray &body)
{
    const QByteArray payload = headers + body;
    return start + ' ' + QByteArray::number(payload.size()) + "\r\n" + payload;
}

} // namespace Layouts
