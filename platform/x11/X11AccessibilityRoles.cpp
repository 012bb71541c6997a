#include "platform/x11/X11AccessibilityRoles.h"

#include <array>
#include <utility>

#include "core/common/UnicodeText.h"
#include "core/common/Utf8.h"
#include "platform/x11/X11AccessibilityBus.h"

namespace orvane {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

constexpr std::array roles{
    Pair{"application", "AXApplication"},
    Pair{"frame", "AXWindow"},
    Pair{"window", "AXWindow"},
    Pair{"dialog", "AXWindow"},
    Pair{"alert", "AXWindow"},
    Pair{"menu bar", "AXMenuBar"},
    Pair{"menu", "AXMenuItem"},
    Pair{"menu item", "AXMenuItem"},
    Pair{"check menu item", "AXMenuItem"},
    Pair{"radio menu item", "AXMenuItem"},
    Pair{"tearoff menu item", "AXMenuItem"},
    Pair{"popup menu", "AXMenu"},
    Pair{"push button", "AXButton"},
    Pair{"button", "AXButton"},
    Pair{"toggle button", "AXCheckBox"},
    Pair{"check box", "AXCheckBox"},
    Pair{"radio button", "AXRadioButton"},
    Pair{"combo box", "AXComboBox"},
    Pair{"entry", "AXTextField"},
    Pair{"password text", "AXTextField"},
    Pair{"label", "AXStaticText"},
    Pair{"static", "AXStaticText"},
    Pair{"image", "AXImage"},
    Pair{"icon", "AXImage"},
    Pair{"link", "AXLink"},
    Pair{"heading", "AXHeading"},
    Pair{"slider", "AXSlider"},
    Pair{"spin button", "AXIncrementor"},
    Pair{"progress bar", "AXProgressIndicator"},
    Pair{"scroll bar", "AXScrollBar"},
    Pair{"scroll pane", "AXScrollArea"},
    Pair{"tool bar", "AXToolbar"},
    Pair{"page tab list", "AXTabGroup"},
    Pair{"page tab", "AXRadioButton"},
    Pair{"document web", "AXWebArea"},
    Pair{"document frame", "AXWebArea"},
    Pair{"panel", "AXGroup"},
    Pair{"filler", "AXGroup"},
    Pair{"section", "AXGroup"},
    Pair{"list", "AXList"},
    Pair{"table", "AXTable"},
    Pair{"tree", "AXOutline"},
    Pair{"tree table", "AXOutline"},
};

// The virtual keys of the keys a binding names, as the callers' shortcut
// table reads them.
using KeyCode = std::pair<std::string_view, int64_t>;
constexpr std::array<KeyCode, 27> virtualKeys{{
    {"Return", 36}, {"Tab", 48},      {"space", 49},   {"BackSpace", 51}, {"Escape", 53},     {"KP_Enter", 76},
    {"Home", 115},  {"Page_Up", 116}, {"Delete", 117}, {"End", 119},      {"Page_Down", 121}, {"Left", 123},
    {"Right", 124}, {"Down", 125},    {"Up", 126},     {"F1", 122},       {"F2", 120},        {"F3", 99},
    {"F4", 118},    {"F5", 96},       {"F6", 97},      {"F7", 98},        {"F8", 100},        {"F9", 101},
    {"F10", 109},   {"F11", 103},     {"F12", 111},
}};

// Modifier bits the way the callers count them; command is the absence of 8.
constexpr int64_t shiftBit = 1;
constexpr int64_t optionBit = 2;
constexpr int64_t controlBit = 4;
constexpr int64_t noCommandBit = 8;

// Applies one modifier name; false when it names none.
bool applyModifier(std::string_view name, int64_t& modifiers) {
    if (name == "Primary" || name == "Control" || name == "Ctrl") {
        modifiers &= ~noCommandBit;
    } else if (name == "Shift") {
        modifiers |= shiftBit;
    } else if (name == "Alt" || name == "Mod1") {
        modifiers |= optionBit;
    } else if (name == "Super" || name == "Meta" || name == "Hyper") {
        modifiers |= controlBit;
    } else {
        return false;
    }
    return true;
}

std::optional<X11AccessibilityRoles::Shortcut> keyOf(std::string_view key, int64_t modifiers) {
    if (key.empty()) return std::nullopt;
    X11AccessibilityRoles::Shortcut shortcut{.modifiers = modifiers};
    for (const auto& [name, code] : virtualKeys) {
        if (key == name) {
            shortcut.virtualKey = code;
            return shortcut;
        }
    }
    shortcut.key = X11AccessibilityRoles::cut(key);
    return shortcut;
}

}  // namespace

std::string X11AccessibilityRoles::role(std::string_view roleName, uint64_t states, bool inMenuBar) {
    if (roleName == "text") {
        return x11_accessible_state::has(states, x11_accessible_state::singleLine) ? "AXTextField" : "AXTextArea";
    }
    if (isMenu(roleName) && inMenuBar) return "AXMenuBarItem";
    for (const auto& [name, axRole] : roles) {
        if (name == roleName) return std::string(axRole);
    }
    return cut(roleName);
}

std::optional<std::string> X11AccessibilityRoles::subrole(std::string_view roleName) {
    if (isSecure(roleName)) return "AXSecureTextField";
    if (roleName == "dialog" || roleName == "alert") return "AXDialog";
    if (roleName == "frame" || roleName == "window") return "AXStandardWindow";
    return std::nullopt;
}

bool X11AccessibilityRoles::isSecure(std::string_view roleName) { return roleName == "password text"; }

std::optional<X11AccessibilityRoles::Shortcut> X11AccessibilityRoles::shortcut(std::string_view keyBinding) {
    // GTK: "mnemonic;path;accelerator", the accelerator last.
    if (const auto semicolon = keyBinding.rfind(';'); semicolon != std::string_view::npos) {
        keyBinding.remove_prefix(semicolon + 1);
    }
    int64_t modifiers = noCommandBit;
    if (keyBinding.starts_with('<')) {
        while (keyBinding.starts_with('<')) {
            const auto close = keyBinding.find('>');
            if (close == std::string_view::npos || !applyModifier(keyBinding.substr(1, close - 1), modifiers)) {
                return std::nullopt;
            }
            keyBinding.remove_prefix(close + 1);
        }
        return keyOf(keyBinding, modifiers);
    }
    // Qt: "Ctrl+Shift+C"; a lone "+" is the key itself.
    while (keyBinding.size() > 1) {
        const auto plus = keyBinding.find('+');
        if (plus == std::string_view::npos || plus == 0) break;
        if (!applyModifier(keyBinding.substr(0, plus), modifiers)) return std::nullopt;
        keyBinding.remove_prefix(plus + 1);
    }
    return keyOf(keyBinding, modifiers);
}

std::string X11AccessibilityRoles::cut(std::string_view text) {
    const auto whole = utf8::wellFormed(text);
    return std::string(unicodeCharacterPrefix(whole, longestText));
}

}  // namespace orvane
