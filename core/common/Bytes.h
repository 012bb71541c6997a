#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Owned byte buffers and borrowed views of them. Every binary wire record of
// the system is built in a Bytes and parsed from a ByteView.
using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView asBytes(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

inline Bytes toBytes(std::string_view text) {
    auto view = asBytes(text);
    return {view.begin(), view.end()};
}

inline std::string toString(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Renders bytes as lowercase hexadecimal, two digits a byte.
std::string toHex(ByteView bytes);

}  // namespace orvane
