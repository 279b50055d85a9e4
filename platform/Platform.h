#pragma once

class Launcher;
class MediaPlayer;
class Registry;
class SystemInfo;
class WindowSystem;

// The layers over the machine that the program stands on, passed in so tests replace them.
struct Platform
{
    WindowSystem &windows;
    SystemInfo &system;
    MediaPlayer &player;
    Registry &registry;
    Launcher &launcher;
};
