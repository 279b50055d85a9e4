#pragma once

#include <QHash>
#include <QString>

// The current user's branch of the Windows registry, read only.
class Registry
{
public:
    virtual ~Registry() = default;
    // A key path such as "Software\\Dervano\\MsgPlus2"; compared without regard to case.
    virtual bool currentUserKeyExists(const QString &keyPath) const = 0;
};

// The user's Wine prefix ($WINEPREFIX, or ~/.wine), file user.reg: a key exists when the file
// holds a section for it or for one of its subkeys. A missing prefix or file means no key.
// The file is read again only once it is another file, or its size or modification time has
// changed, so that a large registry costs nothing per question while a change is seen at once.
class WineRegistry : public Registry
{
public:
    WineRegistry();
    explicit WineRegistry(QString prefix);
    bool currentUserKeyExists(const QString &keyPath) const override;

private:
    struct Stamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        bool operator==(const Stamp &) const = default;
    };

    QString m_prefix;
    mutable Stamp m_stamp;
    mutable QHash<QString, bool> m_answers;
};
