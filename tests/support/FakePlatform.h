#pragma once

#include "FakeLauncher.h"
#include "FakeMediaPlayer.h"
#include "FakeRegistry.h"
#include "FakeSystemInfo.h"
#include "FakeWindowSystem.h"
#include "Library.h"
#include "Platform.h"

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
