#pragma once

#include <cstdint>

namespace orvane {

// Frame IDs, message IDs and datagram sequences wrap: a precedes b when the
// signed 32-bit difference a - b is negative, which keeps the order across the
// counter's wrap (unsigned subtraction wraps by definition, and the conversion
// to int32_t is modular since C++20, so 0 - 4294967295 reads as +1).
inline int32_t serialDistance(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace orvane
