#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane {

// Which X modifier the client's command key becomes. Linux desktops put copy,
// paste, close and undo on Control, so Control is the default; the setting
// "OrvaneHost.x11.commandModifier" ("control" or "super") changes it.
enum class CommandModifier : uint8_t { control, super };

inline constexpr std::string_view commandModifierKey = "OrvaneHost.x11.commandModifier";

// The setting's value; anything but "super" is Control.
CommandModifier commandModifierFromSetting(std::string_view value);

// The X keysym of a key code as the client's keyboard numbers keys (the
// layout-independent positions of a US keyboard); none for a code with no X
// counterpart (the Fn key, unknown codes). Letters and symbols give their
// unshifted keysym; the command keys give Control or Super as `command` says.
std::optional<uint32_t> keysymForKeyCode(uint16_t keyCode, CommandModifier command);

// The key code of a keysym, the table read backwards (lower-case letters
// and unshifted symbols); none for a keysym no key of the table gives.
std::optional<uint16_t> keyCodeForKeysym(uint32_t keysym, CommandModifier command);

// The keysym that types one Unicode scalar: Latin-1 directly, the rest in
// the Unicode keysym range (0x01000000 + scalar).
uint32_t keysymForScalar(char32_t scalar);

// The keysyms that hold the modifiers of `flags` (the system's event flags):
// Shift, Control, Alt and the command key as `command` says, each once, in
// that order. Caps lock toggles rather than holds and is not among them.
std::vector<uint32_t> modifierKeysyms(uint64_t flags, CommandModifier command);

// The event flag that a modifier key (Shift, Control, Option, the command
// keys, Caps Lock) stands for, telling a flags-changed event's press from
// its release; none for other keys.
std::optional<uint64_t> modifierFlagOfKey(uint16_t keyCode, CommandModifier command);

namespace x11_keysym {
inline constexpr uint32_t shiftL = 0xFFE1;
inline constexpr uint32_t controlL = 0xFFE3;
inline constexpr uint32_t capsLock = 0xFFE5;
inline constexpr uint32_t altL = 0xFFE9;
inline constexpr uint32_t superL = 0xFFEB;
}  // namespace x11_keysym

}  // namespace orvane
