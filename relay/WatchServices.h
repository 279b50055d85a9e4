#pragma once

#include <QByteArray>
#include <functional>

class Clock;
class Decorations;
class Library;
class RelayWindows;
class SettingsStore;
struct SharedState;

// What the protocol watches read and call besides the block in hand.
struct WatchServices
{
    SharedState &shared;
    SettingsStore &settings;
    const Clock &clock;
    Library &library;
    Decorations &decorations;
    RelayWindows &forms;
    // Sets the friendly name (constants expanded in place); false when it could not be sent.
    std::function<bool(QByteArray &name)> setNickname;
};
