#pragma once

#include <cstdint>

namespace orvane {

// Frame and message IDs wrap: a precedes b when the signed 32-bit difference
// a - b is negative, which keeps the order across the counter's wrap.
inline int32_t serialDistance(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace orvane
