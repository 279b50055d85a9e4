#pragma once

#include "Launcher.h"
#include "Library.h"
#include "MediaPlayer.h"
#include "Platform.h"
#include "Registry.h"
#include "SystemInfo.h"
#include "WindowSystem.h"

// Every layer over the machine, faked, for tests that need all of them.
struct FakePlatform
{
    Platform platform() { return {windows, system, player, registry, launcher}; }
    Library library(const SettingsStore &settings)
    {
        return Library(settings, system, player, registry, launcher);
    }

    FakeWindowSystem windows;
    FakeSystemInfo system;
    FakeMediaPlayer player;
    FakeRegistry registry;
    FakeLauncher launcher;
};
