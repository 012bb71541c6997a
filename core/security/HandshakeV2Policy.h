#pragma once

#include <cstdint>

namespace orvane {

// The clock-skew rule for version-2 handshakes: a hello whose timestamp lies
// more than 30 s from the host's clock is refused, which bounds how long a
// captured hello could be replayed even without the nonce store.
struct HandshakeV2Policy {
    static constexpr int64_t maxClockSkewMs = 30000;

    // True when |clientTimestampMs - nowMs| <= 30000 (30000 passes, 30001 does
    // not). A difference that does not fit in int64 (a hostile timestamp near
    // an int64 extreme) is not acceptable, and never overflows.
    [[nodiscard]] static constexpr bool isTimestampAcceptable(int64_t clientTimestampMs, int64_t nowMs) {
        int64_t difference = 0;
        if (__builtin_sub_overflow(clientTimestampMs, nowMs, &difference)) return false;
        return difference >= -maxClockSkewMs && difference <= maxClockSkewMs;
    }
};

}  // namespace orvane
