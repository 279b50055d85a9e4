#pragma once

#include "Registry.h"

#include <QSet>
#include <QString>

// The keys that exist, compared without regard to case as the registry does.
class FakeRegistry : public Registry
{
public:
    bool currentUserKeyExists(const QString &keyPath) const override
    {
        return keys.contains(keyPath.toLower());
    }
    void add(const QString &keyPath) { keys.insert(keyPath.toLower()); }
    void remove(const QString &keyPath) { keys.remove(keyPath.toLower()); }

    QSet<QString> keys;
};
