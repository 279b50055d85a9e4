#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <cmath>

// A WAV file of a sine tone with its title and artist in the file's INFO list, which a real
// player publishes as the track's metadata.
inline QByteArray taggedTone(const QByteArray &title, const QByteArray &artist, int hertz,
                             int seconds)
{
    const auto le32 = [](quint32 v) {
        QByteArray b(4, Qt::Uninitialized);
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto le16 = [](quint16 v) {
        QByteArray b(2, Qt::Uninitialized);
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto infoItem = [&](const char *tag, QByteArray text) {
        text += '\0';
        if (text.size() % 2)
            text += '\0';
        return tag + le32(text.size()) + text;
    };
    constexpr int Rate = 8000;
    QByteArray samples;
    for (int i = 0; i < seconds * Rate; ++i)
        samples += le16(quint16(qint16(8000 * std::sin(2 * M_PI * hertz * i / Rate))));
    const QByteArray info = "INFO" + infoItem("INAM", title) + infoItem("IART", artist);
    const QByteArray body =
        "WAVE" +
        ("fmt " + le32(16) + le16(1) + le16(1) + le32(Rate) + le32(Rate * 2) + le16(2) + le16(16)) +
        ("LIST" + le32(info.size()) + info) + ("data" + le32(samples.size()) + samples);
    return "RIFF" + le32(body.size()) + body;
}

// Where Debian's mpv-mpris puts the script that puts mpv on the session bus; empty without it.
inline QString mprisScript()
{
    for (const char *path : {"/etc/mpv/scripts/mpris.so", "/usr/lib/mpv-mpris/mpris.so"}) {
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return {};
}
