#pragma once

namespace orvane {

// Decides whether the client's picture is frozen while the host keeps
// capturing, and which recovery step to take: ask for a keyframe, reset the
// decoder and the reassembler when packets still arrive but nothing decodes,
// or punch the wide-area UDP path again when packets stopped too. The client
// keeps the timers and takes the steps. Times are seconds since the event (a
// step never taken can be given as infinity); a time that is not a number
// crosses no threshold, so it never triggers a step.
struct VideoFreezeWatchdogPolicy {
    static constexpr double activeHostCaptureThresholdFps = 5;
    static constexpr double startupFallbackWindowSec = 1.5;
    static constexpr double freezeStallThresholdSec = 2;
    static constexpr double watchdogPLIMinIntervalSec = 1.5;
    static constexpr double decoderResetThresholdSec = 3;
    static constexpr double decoderResetMinIntervalSec = 3;
    static constexpr double udpRepunchThresholdSec = 4;
    static constexpr double udpRepunchMinIntervalSec = 4;

    struct Input {
        bool isStreamingActive = false;
        bool isUSB = false;
        bool isWAN = false;
        double hostCaptureFps = 0;
        bool hasPresentedVideoInSession = false;
        double streamingDurationSec = 0;
        double timeSinceLastDecodedFrameSec = 0;  // D
        double timeSinceLastVideoPacketSec = 0;   // P
        double timeSinceLastPLIRequestSec = 0;
        double timeSinceLastDecoderResetSec = 0;
        double timeSinceLastUDPRepunchSec = 0;
    };

    struct Evaluation {
        bool isFrozen = false;
        double videoStallDurationMs = 0;  // D in milliseconds while frozen, else 0
        bool shouldRequestKeyframe = false;
        bool shouldResetDecoderAndReassembler = false;
        bool shouldRepunchUDP = false;
        friend bool operator==(const Evaluation&, const Evaluation&) = default;
    };

    // The frame rate to report: the presented rate (0 when negative or NaN)
    // once anything was presented; before that the host's capture rate during
    // the 1.5 s start-up window, and 0 after it.
    [[nodiscard]] static double effectiveReportedFPS(double presentedFps, double hostCaptureFps,
                                                     bool hasPresentedVideoInSession, double streamingDurationSec);

    // Frozen: streaming, the host capturing at 5 fps or more, past start-up
    // (or something presented), and D ≥ 2 s. Packets arriving (P < 1 s) with
    // D ≥ 3 s and no reset for 3 s: reset and ask for a keyframe; otherwise
    // ask for a keyframe when the last request is 1.5 s old. Re-punch a
    // wide-area path that is not USB when D ≥ 4, P ≥ 4 and the last punch is
    // 4 s old.
    [[nodiscard]] static Evaluation evaluate(const Input& input);
};

}  // namespace orvane
