#include "core/security/UDPReplayWindow.h"

#include "core/common/SerialDistance.h"

namespace orvane {

bool UDPReplayWindow::accept(uint32_t sequence) {
    if (!initialized) {
        initialized = true;
        highestSequence = sequence;
        bitmap = 1;
        return true;
    }
    const int32_t distance = serialDistance(sequence, highestSequence);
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
