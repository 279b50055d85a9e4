#pragma once

#include <QHash>
#include <QPair>
#include <QtGlobal>

// Handles of its own for windows that several layers find, so that a handle from one layer
// never reaches another. A window keeps its handle; a handle is never given twice.
class HandleTable
{
public:
    using Handle = quint32;

    Handle handleFor(int layer, Handle window)
    {
        if (window == 0)
            return 0;
        const QPair<int, Handle> key(layer, window);
        Handle &own = m_handles[key];
        if (own == 0) {
            own = ++m_last;
            m_windows.insert(own, key);
        }
        return own;
    }
    // The layer and its window for a handle; window 0 for one never given.
    QPair<int, Handle> windowFor(Handle handle) const
    {
        return m_windows.value(handle, QPair<int, Handle>(-1, 0));
    }

private:
    QHash<QPair<int, Handle>, Handle> m_handles;
    QHash<Handle, QPair<int, Handle>> m_windows;
    Handle m_last = 0;
};
