#include "Options.h"

#include "SettingsStore.h"

#include <array>
#include <optional>

namespace {

enum class Rule
{
    // Free text, used whole.
    Text,
    // Free text of which only the first character counts.
    FirstCharacter,
    // On only for exactly the "on" text.
    OnlyOn,
    // On unless the text is exactly the "off" text.
    UnlessOff,
};

struct Entry
{
    Options::Key key;
    const char *name;
    Rule rule;
    const char *on;
    const char *off;
    // What a missing value counts as.
    bool missingOn = false;
    // A switch that counts only while another is on.
    std::optional<Options::Key> under = std::nullopt;
};

// In the order in which the options window writes them; the renamer writes the last two.
constexpr std::array<Entry, 19> Table{{
    {Options::InitialStatus, "initialStatus", Rule::Text, "", "", false},
    {Options::UserIsTyping, "useristyping", Rule::OnlyOn, "True", "False", false},
    {Options::AlertOffline, "alertoffline", Rule::OnlyOn, "True", "False", false},
    {Options::AlertOpenWindow, "alertopenwindow", Rule::OnlyOn, "True", "False", false},
    {Options::AlertCloseWindow, "alertclosewindow", Rule::OnlyOn, "True", "False", false},
    {Options::AlertJoinWindow, "alertjoinwindow", Rule::OnlyOn, "True", "False", false},
    {Options::Constants, "constants", Rule::UnlessOff, "True", "False", true},
    {Options::Timestamp, "timestamp", Rule::OnlyOn, "True", "False", false},
    // On names contacts by their friendly name.
    {Options::CallBy, "callby", Rule::UnlessOff, "fn", "e", false},
    {Options::PreventTypo, "preventtypo", Rule::OnlyOn, "True", "False", false},
    {Options::Progress, "progress", Rule::OnlyOn, "1", "0", false},
    {Options::MessengerWindow, "messengerwindow", Rule::OnlyOn, "1", "0", false, Options::Progress},
    {Options::TrayIcon, "trayicon", Rule::OnlyOn, "1", "0", false, Options::Progress},
    {Options::LastThing, "lastthing", Rule::OnlyOn, "True", "False", false},
    {Options::TsPrefix, "tsprefix", Rule::FirstCharacter, "", "", false},
    {Options::TsPostfix, "tspostfix", Rule::FirstCharacter, "", "", false},
    // On is black; "red" and a missing value are red, any other text is a colour number.
    {Options::TsColor, "tscolor", Rule::UnlessOff, "black", "red", false},
    {Options::WindowRenameCaption, "windowrenamecaption", Rule::Text, "", "", false},
    {Options::WindowRename, "windowrename", Rule::OnlyOn, "1", "0", false},
}};

constexpr bool tableInKeyOrder()
{
    for (std::size_t index = 0; index < Table.size(); ++index) {
        if (std::size_t(Table[index].key) != index)
            return false;
    }
    return true;
}
static_assert(tableInKeyOrder(), "the table is looked up by key");

const Entry &entry(Options::Key key)
{
    return Table[std::size_t(key)];
}

QByteArray stored(const SettingsStore &store, Options::Key key)
{
    return store.ReadSetting(Settings::Options, entry(key).name);
}

// A whole UTF-8 sequence, so that no character is cut.
QByteArray firstCharacter(const QByteArray &text)
{
    if (text.isEmpty())
        return {};
    qsizetype length = 1;
    if (static_cast<unsigned char>(text[0]) >= 0xc0) {
        while (length < text.size() && length < 4 &&
               (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80)
            ++length;
    }
    return text.first(length);
}

} // namespace

QByteArray Options::name(Key key)
{
    return entry(key).name;
}

QByteArray Options::text(const SettingsStore &store, Key key)
{
    const QByteArray value = stored(store, key);
    return entry(key).rule == Rule::FirstCharacter ? firstCharacter(value) : value;
}

bool Options::isOn(const SettingsStore &store, Key key)
{
    const Entry &option = entry(key);
    const QByteArray value = stored(store, key);
    bool on = false;
    if (value.isEmpty())
        on = option.missingOn;
    else if (option.rule == Rule::OnlyOn)
        on = value == option.on;
    else if (option.rule == Rule::UnlessOff)
        on = value != option.off;
    return on && (!option.under || isOn(store, *option.under));
}

bool Options::holdsOn(const SettingsStore &store, Key key)
{
    const Entry &option = entry(key);
    return *option.on != '\0' && stored(store, key) == option.on;
}

bool Options::setText(SettingsStore &store, Key key, const QByteArray &text)
{
    return store.WriteSetting(Settings::Options, entry(key).name, text);
}

bool Options::setOn(SettingsStore &store, Key key, bool on)
{
    const Entry &option = entry(key);
    return setText(store, key, on ? option.on : option.off);
}
