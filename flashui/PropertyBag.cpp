/*
 * Keeps the properties in a plain list and funnels every lookup through find, a linear search that
 * ignores letter case.
 */
#include "PropertyBag.h"

PropertyBag::PropertyBag(std::initializer_list<std::pair<QString, QVariant>> values)
{
    // Going through WriteProperty means a repeated name keeps its first spelling and takes the
    // last value.
    for (const auto &[name, value] : values)
        WriteProperty(name, value);
}

QVariant PropertyBag::ReadProperty(const QString &name, const QVariant &defaultValue) const
{
    const qsizetype at = find(name);
    return at < 0 ? defaultValue : m_values[at].second;
}

void PropertyBag::WriteProperty(const QString &name, const QVariant &value,
                                const QVariant &defaultValue)
{
    const qsizetype at = find(name);
    // Writing the default over a stored value removes the entry, so names and contains no longer
    // report it.
    if (value == defaultValue) {
        if (at >= 0)
            m_values.removeAt(at);
    } else if (at >= 0) {
        m_values[at].second = value;
    } else {
        m_values.append({name, value});
    }
}

QStringList PropertyBag::names() const
{
    QStringList result;
    for (const auto &entry : m_values)
        result.append(entry.first);
    return result;
}

qsizetype PropertyBag::find(const QString &name) const
{
    for (qsizetype i = 0; i < m_values.size(); ++i) {
        if (m_values[i].first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}
