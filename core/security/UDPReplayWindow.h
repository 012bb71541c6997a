#pragma once

#include <cstdint>

namespace orvane {

// Rejects a replayed or very old sealed datagram or control frame by its
// 32-bit sequence number: the highest number accepted and a 64-bit bitmap of
// the numbers just below it (bit k: highestSequence - k was accepted).
//
// Distances are taken modulo 2^32 and read as signed, so the window slides on
// across wrap-around (after 4294967295 comes 0). A number 2^31 or more ahead
// reads as behind and is rejected as very old.
//
// Callers consult the window only for datagrams that already opened (so an
// attacker cannot move it with forged numbers) and keep one window per
// channel and epoch. A plain value: the owner serialises access.
struct UDPReplayWindow {
    static constexpr int64_t windowSize = 64;

    bool initialized = false;
    uint32_t highestSequence = 0;
    uint64_t bitmap = 0;

    // True, with the window updated, for a number not seen and at most 63
    // behind the highest; false, with the window unchanged, otherwise.
    [[nodiscard]] bool accept(uint32_t sequence);

    bool operator==(const UDPReplayWindow&) const = default;
};

}  // namespace orvane
