#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane {

// The US ANSI layout as the synthesised road of the seat's input types it:
// the 47 character keys (virtual key codes 0 to 9, 11 to 35, 37 to 47 and
// 50) with their unshifted and shifted characters, and the five keys of
// fixed characters (Return, Tab, Space, Delete, Escape).
struct SeatKeyboardLayout {
    struct Stroke {
        uint16_t keyCode = 0;
        bool shift = false;
        friend bool operator==(const Stroke&, const Stroke&) = default;
    };

    // The characters of a key, shifted or not; empty for a key the layout lacks.
    static std::string characters(uint16_t keyCode, bool shifted);
    // The key that types an ASCII character (line feed and carriage return
    // give Return); none for a character the layout lacks.
    static std::optional<Stroke> strokeFor(char character);
    // Lower-case ASCII letters; everything else unchanged.
    static std::string lowercased(std::string text);
};

}  // namespace orvane
