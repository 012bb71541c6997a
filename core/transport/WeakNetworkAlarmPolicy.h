#pragma once

namespace orvane {

// Decides from the client's loss, round-trip and stall measurements whether
// the link is weak, whether that needs a reaction at once, and whether the HUD
// warns. Local high-bandwidth paths (USB, LAN) are judged on raw wire loss and
// sharper round-trip bounds; wide-area paths on packet loss. The client
// measures, and acts on the answer. A measurement that is not a number crosses
// no threshold.
struct WeakNetworkAlarmPolicy {
    struct Input {
        bool hasActiveVideo = false;
        bool isLocalHighBandwidth = false;  // the active path's NetworkPathKind
        double effectiveLossPct = 0;        // loss left after parity and retransmission
        double packetLossPct = 0;
        double rawWireLossPct = 0;
        double rttP90Ms = 0;  // 0 or less: not measured, networkRttMs stands in
        double networkRttMs = 0;
        double maxStallGapMs = 0;
        double stallDurationMs = 0;
    };

    struct Evaluation {
        bool isImmediateWeak = false;  // act now; implies isWeakNow
        bool isWeakNow = false;
        bool isHudWarn = false;
        friend bool operator==(const Evaluation&, const Evaluation&) = default;
    };

    // A stall of at least 500 ms is immediate unless it is isolated (a single
    // gap of 500 to 1200 ms that the stall outlasted); so is a gap of at least
    // 250 ms with a round trip of 60 ms or loss of 0.5 %. Wide-area paths are
    // also weak on any stall, a 120 ms gap with 95 ms or 0.5 %, a round trip
    // above 120 ms or loss above 3 %, and warn (with or without video) on a
    // stall, a round trip above 80 ms or loss above 2.5 %. Local paths without
    // video raise nothing; with video they are weak on raw loss of 0.5 %, raw
    // loss of 0.25 % with effective loss of 2 %, a 90th-percentile round trip
    // of 120 ms with 70 ms, or a 120 ms gap with 85 ms; they warn when
    // immediate, on raw loss of 1 %, 0.5 % raw with 1 % effective, 0.25 % raw
    // with 2 % effective, 140 ms 90th percentile with 90 ms, or a 120 ms gap
    // with 85 ms or 0.5 % raw loss. Every bound written "of" is included.
    [[nodiscard]] static Evaluation evaluate(const Input& input);
};

}  // namespace orvane
