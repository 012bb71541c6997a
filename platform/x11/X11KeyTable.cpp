#include "platform/x11/X11KeyTable.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/desktop/SystemEvent.h"

namespace orvane {

namespace {

// Key code → keysym for every key that keeps its meaning on X. The command
// keys (0x36, 0x37) are resolved by keysymForKeyCode.
constexpr auto table = std::to_array<std::pair<uint16_t, uint32_t>>({
    {0x00, 'a'},
    {0x01, 's'},
    {0x02, 'd'},
    {0x03, 'f'},
    {0x04, 'h'},
    {0x05, 'g'},
    {0x06, 'z'},
    {0x07, 'x'},
    {0x08, 'c'},
    {0x09, 'v'},
    {0x0A, 0xA7 /* section, ISO keyboards */},
    {0x0B, 'b'},
    {0x0C, 'q'},
    {0x0D, 'w'},
    {0x0E, 'e'},
    {0x0F, 'r'},
    {0x10, 'y'},
    {0x11, 't'},
    {0x12, '1'},
    {0x13, '2'},
    {0x14, '3'},
    {0x15, '4'},
    {0x16, '6'},
    {0x17, '5'},
    {0x18, '='},
    {0x19, '9'},
    {0x1A, '7'},
    {0x1B, '-'},
    {0x1C, '8'},
    {0x1D, '0'},
    {0x1E, ']'},
    {0x1F, 'o'},
    {0x20, 'u'},
    {0x21, '['},
    {0x22, 'i'},
    {0x23, 'p'},
    {0x24, 0xFF0D /* Return */},
    {0x25, 'l'},
    {0x26, 'j'},
    {0x27, '\''},
    {0x28, 'k'},
    {0x29, ';'},
    {0x2A, '\\'},
    {0x2B, ','},
    {0x2C, '/'},
    {0x2D, 'n'},
    {0x2E, 'm'},
    {0x2F, '.'},
    {0x30, 0xFF09 /* Tab */},
    {0x31, ' '},
    {0x32, '`'},
    {0x33, 0xFF08 /* BackSpace */},
    {0x35, 0xFF1B /* Escape */},
    {0x38, 0xFFE1 /* Shift_L */},
    {0x39, 0xFFE5 /* Caps_Lock */},
    {0x3A, 0xFFE9 /* Alt_L */},
    {0x3B, 0xFFE3 /* Control_L */},
    {0x3C, 0xFFE2 /* Shift_R */},
    {0x3D, 0xFFEA /* Alt_R */},
    {0x3E, 0xFFE4 /* Control_R */},
    {0x40, 0xFFCE /* F17 */},
    {0x41, 0xFFAE /* KP_Decimal */},
    {0x43, 0xFFAA /* KP_Multiply */},
    {0x45, 0xFFAB /* KP_Add */},
    {0x47, 0xFF7F /* Num_Lock, where the keypad's Clear sits */},
    {0x48, 0x1008FF13 /* AudioRaiseVolume */},
    {0x49, 0x1008FF11 /* AudioLowerVolume */},
    {0x4A, 0x1008FF12 /* AudioMute */},
    {0x4B, 0xFFAF /* KP_Divide */},
    {0x4C, 0xFF8D /* KP_Enter */},
    {0x4E, 0xFFAD /* KP_Subtract */},
    {0x4F, 0xFFCF /* F18 */},
    {0x50, 0xFFD0 /* F19 */},
    {0x51, 0xFFBD /* KP_Equal */},
    {0x52, 0xFFB0},
    {0x53, 0xFFB1},
    {0x54, 0xFFB2},
    {0x55, 0xFFB3},
    {0x56, 0xFFB4},
    {0x57, 0xFFB5},
    {0x58, 0xFFB6},
    {0x59, 0xFFB7},
    {0x5A, 0xFFD1 /* F20 */},
    {0x5B, 0xFFB8},
    {0x5C, 0xFFB9},
    {0x60, 0xFFC2 /* F5 */},
    {0x61, 0xFFC3},
    {0x62, 0xFFC4},
    {0x63, 0xFFC0 /* F3 */},
    {0x64, 0xFFC5 /* F8 */},
    {0x65, 0xFFC6 /* F9 */},
    {0x67, 0xFFC8 /* F11 */},
    {0x69, 0xFFCA /* F13 */},
    {0x6A, 0xFFCD /* F16 */},
    {0x6B, 0xFFCB /* F14 */},
    {0x6D, 0xFFC7 /* F10 */},
    {0x6F, 0xFFC9 /* F12 */},
    {0x71, 0xFFCC /* F15 */},
    {0x72, 0xFF6A /* Help */},
    {0x73, 0xFF50 /* Home */},
    {0x74, 0xFF55 /* Prior */},
    {0x75, 0xFFFF /* Delete */},
    {0x76, 0xFFC1 /* F4 */},
    {0x77, 0xFF57 /* End */},
    {0x78, 0xFFBF /* F2 */},
    {0x79, 0xFF56 /* Next */},
    {0x7A, 0xFFBE /* F1 */},
    {0x7B, 0xFF51 /* Left */},
    {0x7C, 0xFF53 /* Right */},
    {0x7D, 0xFF54 /* Down */},
    {0x7E, 0xFF52 /* Up */},
});

}  // namespace

CommandModifier commandModifierFromSetting(std::string_view value) {
    return value == "super" ? CommandModifier::super : CommandModifier::control;
}

std::optional<uint32_t> keysymForKeyCode(uint16_t keyCode, CommandModifier command) {
    if (keyCode == 0x37 || keyCode == 0x36) {
        const bool right = keyCode == 0x36;
        if (command == CommandModifier::super) return right ? 0xFFEC : x11_keysym::superL;
        return right ? 0xFFE4 : x11_keysym::controlL;
    }
    for (const auto& [code, keysym] : table) {
        if (code == keyCode) return keysym;
    }
    return std::nullopt;
}

std::optional<uint16_t> keyCodeForKeysym(uint32_t keysym, CommandModifier command) {
    for (const uint16_t code : {uint16_t{0x37}, uint16_t{0x36}}) {
        if (keysymForKeyCode(code, command) == keysym) return code;
    }
    for (const auto& [code, candidate] : table) {
        if (candidate == keysym) return code;
    }
    return std::nullopt;
}

std::vector<uint32_t> modifierKeysyms(uint64_t flags, CommandModifier command) {
    std::vector<uint32_t> keysyms;
    const auto add = [&](uint32_t keysym) {
        if (std::find(keysyms.begin(), keysyms.end(), keysym) == keysyms.end()) keysyms.push_back(keysym);
    };
    if (flags & event_flag::shift) add(x11_keysym::shiftL);
    if (flags & event_flag::control) add(x11_keysym::controlL);
    if (flags & event_flag::option) add(x11_keysym::altL);
    if (flags & event_flag::command) add(command == CommandModifier::super ? x11_keysym::superL : x11_keysym::controlL);
    return keysyms;
}

std::optional<uint64_t> modifierFlagOfKey(uint16_t keyCode, CommandModifier command) {
    const auto keysym = keysymForKeyCode(keyCode, command);
    if (!keysym) return std::nullopt;
    switch (*keysym) {
        case 0xFFE1:
        case 0xFFE2: return event_flag::shift;
        // The control keys, and the command keys where they give Control.
        case 0xFFE3:
        case 0xFFE4: return keyCode == 0x3B || keyCode == 0x3E ? event_flag::control : event_flag::command;
        case 0xFFE9:
        case 0xFFEA: return event_flag::option;
        case 0xFFEB:
        case 0xFFEC: return event_flag::command;
        case 0xFFE5: return event_flag::capsLock;
        default: return std::nullopt;
    }
}

uint32_t keysymForScalar(char32_t scalar) {
    if ((scalar >= 0x20 && scalar <= 0x7E) || (scalar >= 0xA0 && scalar <= 0xFF)) return static_cast<uint32_t>(scalar);
    return 0x01000000u | static_cast<uint32_t>(scalar);
}

}  // namespace orvane
