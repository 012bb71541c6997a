#include <gtest/gtest.h>

#include <set>

#include "core/bridge/KorvellInputTranslator.h"

namespace orvane {
namespace {

using T = KorvellInputTranslator;

constexpr uint32_t cmd = KeyModifiers::command;
constexpr uint32_t shift = KeyModifiers::shift;
constexpr uint32_t ctrl = KeyModifiers::control;

InputEvent down(uint16_t code, uint32_t modifiers = 0) { return InputEvent::keyEvent(code, true, {modifiers}); }
InputEvent up(uint16_t code, uint32_t modifiers = 0) { return InputEvent::keyEvent(code, false, {modifiers}); }

std::vector<InputEvent> presses(uint16_t code, uint32_t modifiers, int times) {
    std::vector<InputEvent> events;
    for (int i = 0; i < times; ++i) {
        events.push_back(down(code, modifiers));
        events.push_back(up(code, modifiers));
    }
    return events;
}

TEST(KorvellKeyCombosTest, Combos) {
    struct Case {
        std::string spec;
        int repeatCount;
        std::vector<InputEvent> events;
    };
    const Case cases[] = {
        {"cmd+shift+k", 1, {down(40, cmd | shift), up(40, cmd | shift)}},
        {" Cmd + K ", 1, presses(40, cmd, 1)},
        {"CMD+Q", 1, presses(12, cmd, 1)},
        {"cmd++k", 1, presses(40, cmd, 1)},
        {"cmd+plus", 1, presses(24, cmd, 1)},
        {"a+b", 1, presses(11, 0, 1)},
        {"cmd+foo", 1, {}},
        {"shift", 1, {down(56, shift), up(56)}},
        {"cmd+shift", 1, {down(55, cmd), down(56, cmd | shift), up(56, cmd), up(55)}},
        {"ctrl+rctrl", 1, {down(59, ctrl), down(62, ctrl), up(62), up(59)}},
        {"shift", 2, {down(56, shift), up(56), down(56, shift), up(56)}},
        {"cmd+k", 0, presses(40, cmd, 1)},
        {"cmd+k", -3, presses(40, cmd, 1)},
        {"cmd+k", 40, presses(40, cmd, 16)},
        {"", 1, {}},
        {"+", 1, {}},
        {"   ", 1, {}},
        {"\n cmd+k \r\n", 1, presses(40, cmd, 1)},      // line breaks trimmed around the whole spec…
        {"cmd+\nk", 1, {}},                             // …but not around a piece
        {"cmd+\u00A0k\u2003", 1, presses(40, cmd, 1)},  // Unicode blanks around a piece
        {"cmd+ +k", 1, presses(40, cmd, 1)},
        {"k+cmd+j", 1, presses(38, cmd, 1)},     // the last key name wins
        {"cmd+\u212A", 1, presses(40, cmd, 1)},  // KELVIN SIGN lower-cases to "k"
        {"cmd+space", 1, presses(49, cmd, 1)},
        {"fn+caps",
         1,
         {down(63, KeyModifiers::fn), down(57, KeyModifiers::fn | KeyModifiers::capsLock), up(57, KeyModifiers::fn),
          up(63)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("spec \"" + c.spec + "\" × " + std::to_string(c.repeatCount));
        EXPECT_EQ(T::translateKeyCombo(c.spec, c.repeatCount), c.events);
    }
}

TEST(KorvellKeyCombosTest, KeyNames) {
    EXPECT_EQ(T::keyNameCount(), 139u);
    EXPECT_EQ(T::macVirtualKeyCode("DEL"), 117);
    EXPECT_EQ(T::macVirtualKeyCode("Delete"), 51);
    EXPECT_EQ(T::macVirtualKeyCode("f13"), std::nullopt);
    EXPECT_EQ(T::macVirtualKeyCode(" tab"), std::nullopt);
    EXPECT_EQ(T::macVirtualKeyCode(" "), 49);
    EXPECT_EQ(T::macVirtualKeyCode("\\"), 42);
    EXPECT_EQ(T::macVirtualKeyCode("`"), 50);
    EXPECT_EQ(T::macVirtualKeyCode("ENTER"), 36);
    EXPECT_EQ(T::macVirtualKeyCode("RightArrow"), 124);
    EXPECT_EQ(T::macVirtualKeyCode(""), std::nullopt);
}

TEST(KorvellKeyCombosTest, NamesAreDistinct) {
    // Every distinct lower-case ASCII name the table can hold, probed: 139 resolve.
    std::set<std::string> found;
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    for (const char* name : {"=",
                             "equal",
                             "plus",
                             "-",
                             "minus",
                             "]",
                             "rightbracket",
                             "[",
                             "leftbracket",
                             "'",
                             "quote",
                             ";",
                             "semicolon",
                             "\\",
                             "backslash",
                             ",",
                             "comma",
                             "/",
                             "slash",
                             ".",
                             "period",
                             "`",
                             "grave",
                             "return",
                             "ret",
                             "enter",
                             "tab",
                             "space",
                             " ",
                             "delete",
                             "backspace",
                             "bksp",
                             "bs",
                             "esc",
                             "escape",
                             "home",
                             "pageup",
                             "pgup",
                             "forwarddelete",
                             "del",
                             "end",
                             "pagedown",
                             "pgdn",
                             "left",
                             "leftarrow",
                             "right",
                             "rightarrow",
                             "down",
                             "downarrow",
                             "up",
                             "uparrow",
                             "rcmd",
                             "rightcommand",
                             "rwin",
                             "cmd",
                             "command",
                             "lcmd",
                             "leftcommand",
                             "meta",
                             "super",
                             "win",
                             "lwin",
                             "shift",
                             "lshift",
                             "leftshift",
                             "caps",
                             "capslock",
                             "opt",
                             "option",
                             "alt",
                             "lopt",
                             "lalt",
                             "leftoption",
                             "leftalt",
                             "ctrl",
                             "control",
                             "lctrl",
                             "leftcontrol",
                             "rshift",
                             "rightshift",
                             "ropt",
                             "ralt",
                             "rightoption",
                             "rightalt",
                             "rctrl",
                             "rightcontrol",
                             "fn",
                             "function"}) {
        if (T::macVirtualKeyCode(name)) found.insert(name);
    }
    for (char c : alphabet + "0123456789") {
        if (T::macVirtualKeyCode(std::string(1, c))) found.insert(std::string(1, c));
    }
    for (int f = 1; f <= 24; ++f) {
        if (T::macVirtualKeyCode("f" + std::to_string(f))) found.insert("f" + std::to_string(f));
    }
    EXPECT_EQ(found.size(), 139u);
}

TEST(KorvellKeyCombosTest, TypeDelta) {
    auto events = T::translateTypeDelta(100, "hi", true);
    ASSERT_EQ(events.size(), 131u);
    EXPECT_EQ(std::vector(events.begin(), events.begin() + 128), presses(51, 0, 64));
    EXPECT_EQ(events[128], InputEvent::unicodeText("hi"));
    EXPECT_EQ(std::vector(events.begin() + 129, events.end()), presses(36, 0, 1));

    EXPECT_TRUE(T::translateTypeDelta(0, "", false).empty());
    EXPECT_TRUE(T::translateTypeDelta(-5, "", false).empty());
    EXPECT_EQ(T::translateTypeDelta(1, "", false), presses(51, 0, 1));

    // A text no single event could carry arrives whole, in pieces.
    const std::string text(2500, 'x');
    events = T::translateTypeDelta(0, text, false);
    ASSERT_EQ(events.size(), 3u);
    std::string joined;
    for (const auto& event : events) joined += std::get<InputEvent::UnicodeText>(event.value).text;
    EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace orvane
