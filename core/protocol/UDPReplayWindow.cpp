#include "core/protocol/UDPReplayWindow.h"

namespace orvane {

bool UDPReplayWindow::accept(uint32_t sequence) {
    if (!initialized) {
        initialized = true;
        highestSequence = sequence;
        bitmap = 1;
        return true;
    }
    // Unsigned subtraction wraps by definition; the conversion to int32_t is
    // modular since C++20, so 0 - 4294967295 reads as +1.
    const int32_t distance = static_cast<int32_t>(sequence - highestSequence);
    if (distance > 0) {
        bitmap = distance >= windowSize ? 1 : (bitmap << distance) | 1;
        highestSequence = sequence;
        return true;
    }
    const int64_t behind = -static_cast<int64_t>(distance);  // int64: -INT32_MIN does not fit in int32
    if (behind >= windowSize) return false;
    const uint64_t bit = uint64_t{1} << behind;
    if ((bitmap & bit) != 0) return false;
    bitmap |= bit;
    return true;
}

}  // namespace orvane
