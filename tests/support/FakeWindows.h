#pragma once

#include "FakeForms.h"
#include "RelayWindows.h"

// Records what the start-up form and the relay ask of the windows, in one record, as the
// application serves both.
class FakeWindows : public FakeForms, public RelayWindows
{
public:
    void changetraycaption(const QByteArray &newcaption) override
    {
        FakeForms::changetraycaption(newcaption);
    }
    void showNotes() override { FakeForms::showNotes(); }
    void appendNote(const QByteArray &note) override { notes << note; }
    bool savenotes() override
    {
        calls << QStringLiteral("savenotes");
        return saveSucceeds;
    }
    void unloadTray() override { FakeForms::unloadTray(); }
    void endProgram() override { FakeForms::endProgram(); }

    QList<QByteArray> notes;
    bool saveSucceeds = true;
};
