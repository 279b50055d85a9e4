/*
 * Checks access to the Options section of a settings store from both sides: what setOn and setText
 * write, and how isOn, holdsOn and text read stored texts back. For a switch, holdsOn asks whether
 * the stored text is exactly its on text, while isOn gives the effective state, which also settles
 * missing or unknown texts and, for two switches, depends on Progress. Each case gets a fresh
 * MemorySettingsStore, so no key left by an earlier case can affect a later one.
 */
#include "Options.h"
#include "MemorySettingsStore.h"

#include <gtest/gtest.h>

namespace {

// Key, the name it is stored under, and the texts a switch stores for on and off.
struct Stored
{
    Options::Key key;
    const char *name;
    const char *on;
    const char *off;
};

// The texts are compared byte for byte, so changing one here and in Options would make settings
// already stored read differently. CallBy and TsColor store words of their own.
const Stored Switches[] = {
    {Options::UserIsTyping, "useristyping", "True", "False"},
    {Options::AlertOffline, "alertoffline", "True", "False"},
    {Options::AlertOpenWindow, "alertopenwindow", "True", "False"},
    {Options::AlertCloseWindow, "alertclosewindow", "True", "False"},
    {Options::AlertJoinWindow, "alertjoinwindow", "True", "False"},
    {Options::Constants, "constants", "True", "False"},
    {Options::Timestamp, "timestamp", "True", "False"},
    {Options::CallBy, "callby", "fn", "e"},
    {Options::PreventTypo, "preventtypo", "True", "False"},
    {Options::Progress, "progress", "1", "0"},
    {Options::MessengerWindow, "messengerwindow", "1", "0"},
    {Options::TrayIcon, "trayicon", "1", "0"},
    {Options::LastThing, "lastthing", "True", "False"},
    {Options::TsColor, "tscolor", "black", "red"},
    {Options::WindowRename, "windowrename", "1", "0"},
};

TEST(OptionsTest, SwitchesStoreTheirTextsUnderTheirNames)
{
    for (const Stored &option : Switches) {
        MemorySettingsStore store;
        ASSERT_TRUE(Options::setOn(store, option.key, true));
        EXPECT_EQ(store.ReadSetting("Options", option.name), option.on) << option.name;
        // isOn would be false here for MessengerWindow and TrayIcon, whose Progress switch is not
        // set in this store.
        EXPECT_TRUE(Options::holdsOn(store, option.key)) << option.name;
        ASSERT_TRUE(Options::setOn(store, option.key, false));
        EXPECT_EQ(store.ReadSetting("Options", option.name), option.off) << option.name;
        // isOn is the stricter check for the off text, as an unknown text counts as on for
        // Constants, CallBy and TsColor.
        EXPECT_FALSE(Options::isOn(store, option.key)) << option.name;
    }
}

TEST(OptionsTest, TextsAreStoredUnderTheirNames)
{
    const std::pair<Options::Key, const char *> texts[] = {
        {Options::InitialStatus, "initialStatus"},
        {Options::TsPrefix, "tsprefix"},
        {Options::TsPostfix, "tspostfix"},
        {Options::WindowRenameCaption, "windowrenamecaption"},
    };
    for (const auto &[key, name] : texts) {
        MemorySettingsStore store;
        ASSERT_TRUE(Options::setText(store, key, "<"));
        EXPECT_EQ(store.ReadSetting("Options", name), "<") << name;
    }
}

TEST(OptionsTest, ReadersRules)
{
    struct Case
    {
        Options::Key key;
        const char *stored;
        bool on;
        bool holdsOn;
    };
    // AlertOffline and Progress are on for their exact on text alone, so True with a trailing
    // space and 01 are both off. CallBy and TsColor turn this round: they are off for their exact
    // off text or for nothing, so E is on although e is off.
    const Case cases[] = {
        {Options::AlertOffline, "True", true, true},
        {Options::AlertOffline, "", false, false},
        {Options::AlertOffline, "true", false, false},
        {Options::AlertOffline, "True ", false, false},
        {Options::Progress, "1", true, true},
        {Options::Progress, "01", false, false},
        {Options::Progress, "True", false, false},
        // Missing or unknown counts as on for the relay; only "True" shows as on.
        {Options::Constants, "", true, false},
        {Options::Constants, "false", true, false},
        {Options::Constants, "False", false, false},
        {Options::CallBy, "", false, false},
        {Options::CallBy, "e", false, false},
        {Options::CallBy, "E", true, false},
        {Options::CallBy, "x", true, false},
        {Options::TsColor, "", false, false},
        {Options::TsColor, "red", false, false},
        {Options::TsColor, "5", true, false},
        {Options::TsColor, "black", true, true},
    };
    for (const Case &test : cases) {
        MemorySettingsStore store;
        // An empty text stands for a key that was never written, so nothing is stored for it.
        if (*test.stored)
            store.setOption(Options::name(test.key), test.stored);
        const QByteArray where = Options::name(test.key) + " = \"" + test.stored + '"';
        EXPECT_EQ(Options::isOn(store, test.key), test.on) << where.constData();
        EXPECT_EQ(Options::holdsOn(store, test.key), test.holdsOn) << where.constData();
    }
}

TEST(OptionsTest, ProgressTextsCountOnlyUnderTheProgressSwitch)
{
    for (const Options::Key key : {Options::MessengerWindow, Options::TrayIcon}) {
        for (const char *progress : {"", "0", "1"}) {
            MemorySettingsStore store;
            store.setOption(Options::name(key), "1");
            store.setOption("progress", progress);
            const QByteArray where = Options::name(key) + " under progress \"" + progress + '"';
            // The QByteArray makes this a comparison of contents; two char pointers would compare
            // addresses.
            EXPECT_EQ(Options::isOn(store, key), progress == QByteArray("1")) << where.constData();
            // The switch keeps its own stored choice even while Progress is off.
            EXPECT_TRUE(Options::holdsOn(store, key)) << where.constData();
        }
    }
}

TEST(OptionsTest, PrefixAndPostfixKeepOnlyTheirFirstCharacter)
{
    // A character is a whole UTF-8 sequence, not a byte: c3 a9 keeps two bytes and f0 9f 98 80
    // keeps four, while the x or ! after it is dropped.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"", ""},
        {"<<", "<"},
        {"\xc3\xa9x", "\xc3\xa9"},
        {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80"},
        // A stray continuation byte is a character of its own.
        {"\x80\x80", "\x80"},
    };
    for (const auto &[stored, used] : cases) {
        MemorySettingsStore store;
        store.setOption("tsprefix", stored);
        store.setOption("tspostfix", stored);
        EXPECT_EQ(Options::text(store, Options::TsPrefix), used) << stored.toHex().constData();
        EXPECT_EQ(Options::text(store, Options::TsPostfix), used) << stored.toHex().constData();
    }
    // The caption is not cut to one character, so text returns it whole.
    MemorySettingsStore store;
    store.setOption("windowrenamecaption", "Two words");
    EXPECT_EQ(Options::text(store, Options::WindowRenameCaption), "Two words");
}

TEST(OptionsTest, RefusedWriteIsReported)
{
    MemorySettingsStore store;
    store.setFailWrites(true);
    EXPECT_FALSE(Options::setOn(store, Options::Timestamp, true));
    EXPECT_FALSE(Options::setText(store, Options::InitialStatus, "Busy"));
    // A refused write must leave no key behind, or a later read would take the setting as stored.
    EXPECT_FALSE(store.contains("Options", "timestamp"));
}

} // namespace
