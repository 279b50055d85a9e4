#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The recorded traffic under tests/fixtures.
namespace Fixture {

struct Arrival
{
    bool fromClient;
    QString server; // "127.0.0.1:1863"
    QByteArray bytes;
};

// A Python bytes literal (b'...' or b"...") turned back into its bytes.
QByteArray bytesLiteral(const QByteArray &literal);

// Every arrival of msnp9-arrivals.log, in order.
QList<Arrival> msnp9Arrivals();

// Every line of msnp10-lines.log: sent by the client (">>>") or received, with the payload that
// the log gives after "+payload" joined to its line by CR LF.
QList<Arrival> msnp10Lines();

QString path(const QString &name);

} // namespace Fixture
