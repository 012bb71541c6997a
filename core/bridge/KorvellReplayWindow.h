#pragma once

#include <cstdint>

namespace orvane {

// Refuses a realtime frame whose 64-bit sequence number was already accepted
// or lies 64 or more below the highest one accepted. Bit k of `bitmap` stands
// for `highestSeq` - k; bit 0 for `highestSeq` itself. All arithmetic is
// unsigned 64-bit and nothing wraps: a number above the highest always moves
// the window forward.
//
// The owner asks canAccept() before spending work on opening a frame and calls
// accept() only once the frame has opened and its payload decoded, so a forged
// or damaged frame never moves the window. A plain value, kept in memory per
// paired device; the owner serialises access.
struct KorvellReplayWindow {
    static constexpr uint64_t windowSize = 64;

    bool initialized = false;
    uint64_t highestSeq = 0;
    uint64_t bitmap = 0;

    uint64_t highestSequence() const { return highestSeq; }

    // What accept() would answer, leaving the window as it is.
    [[nodiscard]] bool canAccept(uint64_t seq) const;
    // True, with the number marked, for a number not yet seen within the
    // window; false, with the window unchanged, otherwise.
    [[nodiscard]] bool accept(uint64_t seq);
    void reset() { *this = KorvellReplayWindow{}; }

    friend bool operator==(const KorvellReplayWindow&, const KorvellReplayWindow&) = default;
};

}  // namespace orvane
