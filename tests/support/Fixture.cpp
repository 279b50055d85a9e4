/*
 * Turns two recorded logs into lists of arrivals, each with its direction, a label and raw bytes.
 * Both readers walk the lines of a file, skip those without a direction mark and pass the quoted
 * part to bytesLiteral, which undoes its escapes. A file that cannot be opened throws, so a test
 * never runs on an empty list for that reason.
 */
#include "Fixture.h"

#include <QFile>
#include <stdexcept>

namespace Fixture {

QString path(const QString &name)
{
    return QStringLiteral(QUORVEX_FIXTURES "/") + name;
}

namespace {

QList<QByteArray> readLines(const QString &name)
{
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture");
    // A newline at the end of the file gives one more, empty element, which both readers skip.
    return file.readAll().split('\n');
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

} // namespace

QByteArray bytesLiteral(const QByteArray &literal)
{
    // The literal starts with b and its quote character.
    const char quote = literal[1];
    QByteArray out;
    for (qsizetype i = 2; i < literal.size(); ++i) {
        const char c = literal[i];
        // An escaped quote is consumed with its backslash below, so only a bare one ends the
        // literal; what follows it is ignored.
        if (c == quote)
            break;
        if (c != '\\') {
            out.append(c);
            continue;
        }
        const char e = literal[++i];
        switch (e) {
        case 'r':
            out.append('\r');
            break;
        case 'n':
            out.append('\n');
            break;
        case 't':
            out.append('\t');
            break;
        case 'x':
            // For \x0d this is 0 * 16 + 13 = 13; i then skips both digits.
            out.append(char(hexDigit(literal[i + 1]) * 16 + hexDigit(literal[i + 2])));
            i += 2;
            break;
        default:
            out.append(e);
            break;
        }
    }
    return out;
}

QList<Arrival> msnp9Arrivals()
{
    QList<Arrival> arrivals;
    for (const QByteArray &line : readLines(QStringLiteral("msnp9-arrivals.log"))) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 4 || (parts[1] != "C>S" && parts[1] != "S>C"))
            continue;
        // The split also cuts at spaces inside the literal, so it is taken from the whole line
        // again.
        arrivals.append({parts[1] == "C>S", QString::fromLatin1(parts[2]),
                         bytesLiteral(line.mid(line.indexOf(" b") + 1))});
    }
    return arrivals;
}

QList<Arrival> msnp10Lines()
{
    QList<Arrival> lines;
    for (const QByteArray &line : readLines(QStringLiteral("msnp10-lines.log"))) {
        const bool sent = line.contains(" >>> ");
        const bool received = line.contains(" <<< ");
        if (!sent && !received)
            continue;
        // Both marks are 5 characters long, so this lands on the literal's b.
        const qsizetype at = line.indexOf(sent ? " >>> " : " <<< ") + 5;
        QByteArray rest = line.mid(at);
        const qsizetype payload = rest.indexOf(" +payload ");
        QByteArray bytes = bytesLiteral(payload < 0 ? rest : rest.left(payload));
        // A received b'A' with payload b'hi' becomes A, CR LF, hi; a sent literal gets no line end
        // added.
        if (!sent)
            bytes += "\r\n";
        if (payload >= 0)
            bytes += bytesLiteral(rest.mid(payload + 10));
        lines.append({sent, QString::fromLatin1(line.left(line.indexOf(' '))), bytes});
    }
    return lines;
}

} // namespace Fixture
