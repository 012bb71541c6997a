#pragma once

#include "core/common/Bytes.h"

namespace orvane {

// Compares two MACs or digests without an early exit, so the time taken says
// nothing about where they differ. Lengths are not secret: unequal lengths
// compare unequal at once. Two empty views are equal.
bool constantTimeEqual(ByteView a, ByteView b);

}  // namespace orvane
