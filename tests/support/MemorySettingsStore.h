/*
 * Keeps values in a hash under section and key together, so one key name can hold different values
 * in two sections. Reading an absent pair gives an empty array, and contains tells that from a
 * stored empty value. Setting an option directly bypasses both the failure switch and the write
 * count.
 */
#pragma once

#include "SettingsStore.h"

#include <QHash>
#include <QPair>

// A settings store that lives in memory: the fake for tests, with a switch that makes writes
// fail like a read-only disk.
class MemorySettingsStore : public SettingsStore
{
public:
    QByteArray ReadSetting(const QByteArray &section, const QByteArray &key) const override
    {
        return m_values.value({section, key});
    }

    bool WriteSetting(const QByteArray &section, const QByteArray &key,
                      const QByteArray &value) override
    {
        // Counted before the switch is checked, so refused writes count too, while the old value
        // stays.
        ++m_writes;
        if (m_failWrites)
            return false;
        m_values.insert({section, key}, value);
        return true;
    }

    void setOption(const QByteArray &key, const QByteArray &value)
    {
        m_values.insert({Settings::Options, key}, value);
    }
    QByteArray option(const QByteArray &key) const { return ReadSetting(Settings::Options, key); }
    bool contains(const QByteArray &section, const QByteArray &key) const
    {
        return m_values.contains({section, key});
    }
    void setFailWrites(bool fail) { m_failWrites = fail; }
    int writeCount() const { return m_writes; }

private:
    QHash<QPair<QByteArray, QByteArray>, QByteArray> m_values;
    bool m_failWrites = false;
    int m_writes = 0;
};
