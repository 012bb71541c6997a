#pragma once

namespace orvane {

// How well video recovered from loss during one statistics window (from one
// MediaReassembler::drainWindowStats() to the next).
struct MediaRecoveryWindowStats {
    int completedFrames = 0;        // frames released whole
    int unhealedDroppedFrames = 0;  // frames given up, including missingWholeFrames
    int missingWholeFrames = 0;     // frames of which no fragment ever arrived
    int fecRecoveredFrames = 0;     // released frames that needed parity
    int fecRecoveredShards = 0;     // data fragments rebuilt from parity
    int nackRecoveredShards = 0;    // data fragments that arrived after a NACK
    int unhealedMissingShards = 0;  // fragments missing from frames given up
    double maxNetworkStallMs = 0;   // longest stall seen in the window

    int expectedFrames() const { return completedFrames + unhealedDroppedFrames; }
    // Given-up share of expected frames in [0, 1]; -1 when nothing was expected.
    double effectiveFrameDropRate() const;
    // Parity's share of all healed or unhealed losses in [0, 1]; -1 when none.
    double fecRecoveryRate() const;

    friend bool operator==(const MediaRecoveryWindowStats&, const MediaRecoveryWindowStats&) = default;
};

}  // namespace orvane
