#pragma once

#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

// Times and dates as the regional formats of one locale write them.
class RegionalTime
{
public:
    explicit RegionalTime(QLocale locale = QLocale::system());

    // The time with seconds, as log lines, timestamps and "<t>" show it.
    QByteArray timeText(QTime time) const;
    // The short date, as "<d>" shows it.
    QByteArray dateText(QDate date) const;

    // The locale's own form of the time with seconds.
    static QString timeFormat(const QLocale &locale);

private:
    QLocale m_locale;
    QString m_timeFormat;
};
