#pragma once

#include <cstdint>
#include <optional>

namespace orvane {

// How long the reliable-message layer waits for an acknowledgement before it
// resends a chunk. Pure arithmetic; the session keeps the current value.
//
// A sample value is 1.5 × RTT clamped into [45, 160] ms: under 45 ms the
// 15 ms tick and the peer's scheduling dominate, and above 160 ms a lost
// control message should not wait longer than a human notices.
struct RUDPRetransmitTimeout {
    static constexpr uint64_t initialNs = 90'000'000;

    // The timeout after an acknowledgement for a chunk last sent `elapsedNs`
    // ago: ⌊(3 × current + sample) / 4⌋. Elapsed times under 5 ms (an echo
    // from a local stack, not a round trip) or over 500 ms (most likely an
    // acknowledgement of an earlier send) leave it unchanged.
    [[nodiscard]] static uint64_t afterSample(uint64_t currentNs, uint64_t elapsedNs);

    // The timeout set straight from a round-trip time the peer measured;
    // nothing for a value that is not finite or not above 0.
    [[nodiscard]] static std::optional<uint64_t> fromReportedRtt(double rttMs);
};

}  // namespace orvane
