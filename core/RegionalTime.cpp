#include "RegionalTime.h"

#include <QList>

namespace {

// A piece of a time format: a run of one unquoted letter (a field), or anything else as it is
// written, quotes included.
struct Piece
{
    QString text;
    QChar field;
};

QList<Piece> pieces(const QString &format)
{
    QList<Piece> result;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = format[i];
        qsizetype end = i + 1;
        if (c == QLatin1Char('\'')) {
            while (end < n && format[end] != QLatin1Char('\''))
                ++end;
            end = qMin(end + 1, n);
            result.append({format.mid(i, end - i), QChar()});
        } else if (c.isLetter()) {
            while (end < n && format[end] == c)
                ++end;
            result.append({format.mid(i, end - i), c});
        } else {
            result.append({QString(c), QChar()});
        }
        i = end;
    }
    return result;
}

qsizetype indexOfField(const QList<Piece> &format, QLatin1Char field, qsizetype from = 0)
{
    for (qsizetype i = from; i < format.size(); ++i) {
        if (format[i].field.toLower() == field)
            return i;
    }
    return -1;
}

QString join(const QList<Piece> &format)
{
    QString text;
    for (const Piece &piece : format)
        text += piece.text;
    return text;
}

// The long format names the zone, which a time of day in a message does not want.
QString withoutZone(const QString &format)
{
    QList<Piece> kept;
    for (const Piece &piece : pieces(format)) {
        if (piece.field != QLatin1Char('t'))
            kept.append(piece);
    }
    QString text = join(kept).remove(QLatin1String("()")).trimmed();
    return text.replace(QLatin1String("  "), QLatin1String(" "));
}

} // namespace

RegionalTime::RegionalTime(QLocale locale)
    : m_locale(std::move(locale)), m_timeFormat(timeFormat(m_locale))
{
}

QByteArray RegionalTime::timeText(QTime time) const
{
    return m_locale.toString(time, m_timeFormat).toUtf8();
}

QByteArray RegionalTime::dateText(QDate date) const
{
    return m_locale.toString(date, QLocale::ShortFormat).toUtf8();
}

QString RegionalTime::timeFormat(const QLocale &locale)
{
    const QString brief = locale.timeFormat(QLocale::ShortFormat);
    const QList<Piece> briefPieces = pieces(brief);
    if (indexOfField(briefPieces, QLatin1Char('s')) >= 0)
        return brief;
    const QString full = withoutZone(locale.timeFormat(QLocale::LongFormat));
    const qsizetype hours = indexOfField(briefPieces, QLatin1Char('h'));
    const qsizetype minutes = indexOfField(briefPieces, QLatin1Char('m'), hours + 1);
    if (hours < 0 || minutes < 0)
        return full;
    // Most long formats are the short one with the seconds (and the zone) added.
    const QString upToMinutes = join(briefPieces.first(minutes + 1));
    if (full.startsWith(upToMinutes) && indexOfField(pieces(full), QLatin1Char('s')) >= 0)
        return full;
    // Others spell the time out in words; there the seconds follow the minutes after the same
    // separator as stands between the hours and the minutes.
    const QString separator = join(briefPieces.mid(hours + 1, minutes - hours - 1));
    return upToMinutes + separator + QLatin1String("ss") + join(briefPieces.mid(minutes + 1));
}
