// Key names, key combos and text deltas of KorvellInputTranslator.

#include <algorithm>
#include <array>

#include "core/bridge/KorvellInputTranslator.h"
#include "core/common/TextUtilities.h"
#include "core/common/UnicodeText.h"

namespace orvane {

namespace {

struct KeyName {
    std::string_view name;
    uint16_t code;
};

// The platform's standard virtual key codes. There are no names for F13 to
// F16 and no keypad Enter.
constexpr KeyName keyNames[] = {
    {"a", 0},
    {"s", 1},
    {"d", 2},
    {"f", 3},
    {"h", 4},
    {"g", 5},
    {"z", 6},
    {"x", 7},
    {"c", 8},
    {"v", 9},
    {"b", 11},
    {"q", 12},
    {"w", 13},
    {"e", 14},
    {"r", 15},
    {"y", 16},
    {"t", 17},
    {"o", 31},
    {"u", 32},
    {"i", 34},
    {"p", 35},
    {"l", 37},
    {"j", 38},
    {"k", 40},
    {"n", 45},
    {"m", 46},
    // Digits.
    {"1", 18},
    {"2", 19},
    {"3", 20},
    {"4", 21},
    {"6", 22},
    {"5", 23},
    {"9", 25},
    {"7", 26},
    {"8", 28},
    {"0", 29},
    // Function keys.
    {"f1", 122},
    {"f2", 120},
    {"f3", 99},
    {"f4", 118},
    {"f5", 96},
    {"f6", 97},
    {"f7", 98},
    {"f8", 100},
    {"f9", 101},
    {"f10", 109},
    {"f11", 103},
    {"f12", 111},
    {"f17", 64},
    {"f18", 79},
    {"f19", 80},
    // Punctuation: "=" is the key that also carries "+".
    {"=", 24},
    {"equal", 24},
    {"plus", 24},
    {"-", 27},
    {"minus", 27},
    {"]", 30},
    {"rightbracket", 30},
    {"[", 33},
    {"leftbracket", 33},
    {"'", 39},
    {"quote", 39},
    {";", 41},
    {"semicolon", 41},
    {"\\", 42},
    {"backslash", 42},
    {",", 43},
    {"comma", 43},
    {"/", 44},
    {"slash", 44},
    {".", 47},
    {"period", 47},
    {"`", 50},
    {"grave", 50},
    // Editing and navigation.
    {"return", 36},
    {"ret", 36},
    {"enter", 36},
    {"tab", 48},
    {"space", 49},
    {" ", 49},
    {"delete", 51},
    {"backspace", 51},
    {"bksp", 51},
    {"bs", 51},
    {"esc", 53},
    {"escape", 53},
    {"home", 115},
    {"pageup", 116},
    {"pgup", 116},
    {"forwarddelete", 117},
    {"del", 117},
    {"end", 119},
    {"pagedown", 121},
    {"pgdn", 121},
    {"left", 123},
    {"leftarrow", 123},
    {"right", 124},
    {"rightarrow", 124},
    {"down", 125},
    {"downarrow", 125},
    {"up", 126},
    {"uparrow", 126},
    // Modifiers, also usable as plain key names.
    {"rcmd", 54},
    {"rightcommand", 54},
    {"rwin", 54},
    {"cmd", 55},
    {"command", 55},
    {"lcmd", 55},
    {"leftcommand", 55},
    {"meta", 55},
    {"super", 55},
    {"win", 55},
    {"lwin", 55},
    {"shift", 56},
    {"lshift", 56},
    {"leftshift", 56},
    {"caps", 57},
    {"capslock", 57},
    {"opt", 58},
    {"option", 58},
    {"alt", 58},
    {"lopt", 58},
    {"lalt", 58},
    {"leftoption", 58},
    {"leftalt", 58},
    {"ctrl", 59},
    {"control", 59},
    {"lctrl", 59},
    {"leftcontrol", 59},
    {"rshift", 60},
    {"rightshift", 60},
    {"ropt", 61},
    {"ralt", 61},
    {"rightoption", 61},
    {"rightalt", 61},
    {"rctrl", 62},
    {"rightcontrol", 62},
    {"fn", 63},
    {"function", 63},
};

// The modifier each modifier key adds to a combo's set, by key code 54 to 63.
constexpr std::array<uint32_t, 10> modifierOfKey = {
    KeyModifiers::command,   // 54 right command
    KeyModifiers::command,   // 55 command
    KeyModifiers::shift,     // 56 shift
    KeyModifiers::capsLock,  // 57 caps lock
    KeyModifiers::option,    // 58 option
    KeyModifiers::control,   // 59 control
    KeyModifiers::shift,     // 60 right shift
    KeyModifiers::option,    // 61 right option
    KeyModifiers::control,   // 62 right control
    KeyModifiers::fn,        // 63 fn
};

constexpr size_t maxComboRepeats = 16;
constexpr int maxBackspaces = 64;
constexpr uint16_t deleteKey = 51;
constexpr uint16_t returnKey = 36;

std::optional<uint16_t> exactKeyCode(std::string_view lowerName) {
    for (const auto& entry : keyNames) {
        if (entry.name == lowerName) return entry.code;
    }
    return std::nullopt;
}

struct ModifierKey {
    uint16_t code;
    uint32_t modifier;
};

std::optional<ModifierKey> modifierKey(std::string_view lowerName) {
    const auto code = exactKeyCode(lowerName);
    if (!code || *code < 54 || *code > 63) return std::nullopt;
    return ModifierKey{*code, modifierOfKey[*code - 54]};
}

void appendPress(std::vector<InputEvent>& events, uint16_t code, KeyModifiers modifiers) {
    events.push_back(InputEvent::keyEvent(code, true, modifiers));
    events.push_back(InputEvent::keyEvent(code, false, modifiers));
}

// Modifiers alone: each pressed in order with the set built so far, then
// released in reverse with the set that remains.
void appendModifierChord(std::vector<InputEvent>& events, const std::vector<ModifierKey>& modifiers) {
    KeyModifiers running;
    for (const auto& key : modifiers) {
        running.rawValue |= key.modifier;
        events.push_back(InputEvent::keyEvent(key.code, true, running));
    }
    for (auto key = modifiers.rbegin(); key != modifiers.rend(); ++key) {
        running.rawValue &= ~key->modifier;
        events.push_back(InputEvent::keyEvent(key->code, false, running));
    }
}

}  // namespace

size_t KorvellInputTranslator::keyNameCount() { return std::size(keyNames); }

std::optional<uint16_t> KorvellInputTranslator::macVirtualKeyCode(std::string_view name) {
    return exactKeyCode(unicodeLowercased(name));
}

std::vector<InputEvent> KorvellInputTranslator::translateKeyCombo(std::string_view spec, int repeatCount) {
    const std::string lower = unicodeLowercased(trimmedWhitespaceAndNewlines(spec));
    std::vector<ModifierKey> modifiers;
    KeyModifiers set;
    std::optional<std::string_view> keyName;
    for (size_t start = 0; start <= lower.size();) {
        const size_t end = std::min(lower.find('+', start), lower.size());
        const std::string_view piece = trimmedWhitespace(std::string_view(lower).substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;
        if (const auto modifier = modifierKey(piece)) {
            modifiers.push_back(*modifier);
            set.rawValue |= modifier->modifier;
        } else {
            keyName = piece;
        }
    }
    const size_t repeats =
        std::clamp<size_t>(repeatCount < 1 ? 1 : static_cast<size_t>(repeatCount), 1, maxComboRepeats);
    std::vector<InputEvent> events;
    if (keyName) {
        const auto code = exactKeyCode(*keyName);
        if (!code) return {};
        for (size_t i = 0; i < repeats; ++i) appendPress(events, *code, set);
    } else {
        for (size_t i = 0; i < repeats && !modifiers.empty(); ++i) appendModifierChord(events, modifiers);
    }
    return events;
}

std::vector<InputEvent> KorvellInputTranslator::translateTypeDelta(int backspaces, std::string_view text,
                                                                   bool pressReturn) {
    const int presses = std::clamp(backspaces, 0, maxBackspaces);
    std::vector<InputEvent> events;
    for (int i = 0; i < presses; ++i) appendPress(events, deleteKey, KeyModifiers{});
    for (auto& event : InputEvent::unicodeTextEvents(text)) events.push_back(std::move(event));
    if (pressReturn) appendPress(events, returnKey, KeyModifiers{});
    return events;
}

}  // namespace orvane
