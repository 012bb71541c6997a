#pragma once

#include <stdexcept>
#include <string_view>

#include "core/common/Bytes.h"

namespace orvane::testing {

// Test vectors as published: hexadecimal with optional blanks, colons and line breaks.
inline Bytes fromHex(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\n') continue;
        const int value = nibble(c);
        if (value < 0) throw std::invalid_argument("bad hex digit in test vector");
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits in test vector");
    return out;
}

inline Bytes repeated(uint8_t value, size_t count) { return Bytes(count, value); }

inline Bytes counting(uint8_t first, size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

}  // namespace orvane::testing
