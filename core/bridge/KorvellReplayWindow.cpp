#include "core/bridge/KorvellReplayWindow.h"

namespace orvane {

bool KorvellReplayWindow::canAccept(uint64_t seq) const {
    if (!initialized || seq > highestSeq) return true;
    const uint64_t distance = highestSeq - seq;
    return distance < windowSize && (bitmap & (uint64_t{1} << distance)) == 0;
}

bool KorvellReplayWindow::accept(uint64_t seq) {
    if (!initialized) {
        *this = {.initialized = true, .highestSeq = seq, .bitmap = 1};
        return true;
    }
    if (seq <= highestSeq) {
        if (!canAccept(seq)) return false;
        bitmap |= uint64_t{1} << (highestSeq - seq);
        return true;
    }
    const uint64_t shift = seq - highestSeq;
    // A shift of 64 or more would be undefined on a 64-bit value; it leaves
    // nothing of the old history inside the window anyway.
    bitmap = shift >= windowSize ? 1 : (bitmap << shift) | 1;
    highestSeq = seq;
    return true;
}

}  // namespace orvane
