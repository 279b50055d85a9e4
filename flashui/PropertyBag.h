#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <initializer_list>
#include <utility>

// The stored properties of one control placed on a window: named values, matched without
// regard to letter case. A value equal to its default is left out.
class PropertyBag
{
public:
    PropertyBag() = default;
    PropertyBag(std::initializer_list<std::pair<QString, QVariant>> values);

    // The stored value, or defaultValue when the name is absent.
    QVariant ReadProperty(const QString &name, const QVariant &defaultValue = {}) const;
    // Stores the value under name, or leaves the name out when the value equals defaultValue.
    void WriteProperty(const QString &name, const QVariant &value,
                       const QVariant &defaultValue = {});

    bool contains(const QString &name) const { return find(name) >= 0; }
    // The names as stored, in the order they were first written.
    QStringList names() const;

private:
    qsizetype find(const QString &name) const;

    QList<std::pair<QString, QVariant>> m_values;
};
