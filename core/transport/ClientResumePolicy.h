#pragma once

#include <cstdint>

namespace orvane {

// What the client does with its transport when the app returns to the
// foreground: nothing, keep the socket it has, or build a new one (after a
// short live probe or without one), plus the timing of that resume and a
// counter that makes answers to an abandoned attempt recognisable. The
// client's connection controller runs the probe, the timers and the rebuild.
struct ClientResumePolicy {
    static constexpr double hardRebuildBackgroundSeconds = 1;
    static constexpr double trustedSocketBackgroundSeconds = 25;
    static constexpr double liveProbeWindowSeconds = 0.24;
    static constexpr int liveProbePollMilliseconds = 20;
    static constexpr double usbReparkWaitSeconds = 0.6;
    static constexpr int usbReparkPollMilliseconds = 50;
    static constexpr double resumeEscalationSeconds = 6;
    static constexpr double resumeGiveUpSeconds = 18;
    static constexpr int maxAutomaticResumeAttempts = 5;

    enum class ForegroundResumeAction : uint8_t { none, reuseLiveSocket, rebuildImmediately, rebuildWithoutProbe };

    // Counts resume attempts. A token from next() is current until the next
    // next() or invalidate(); 0 is never current, and neither is anything
    // after the counter wraps to 0.
    struct ResumeGeneration {
        uint64_t value = 0;

        uint64_t next() { return ++value; }
        void invalidate() { ++value; }
        [[nodiscard]] bool isCurrent(uint64_t token) const { return token != 0 && token == value; }
        friend bool operator==(const ResumeGeneration&, const ResumeGeneration&) = default;
    };

    struct ForegroundResumeInput {
        bool wasBackgrounded = false;
        double backgroundDwellSeconds = 0;
        bool isConnectedOrStreaming = false;
        double secondsSinceLastInboundPacket = 0;
        bool mediumChangedWhileBackgrounded = false;
    };

    struct TransportRebuildInput {
        bool wasBackgrounded = false;
        double backgroundDwellSeconds = 0;
        bool isConnectedOrStreaming = false;
        double secondsSinceLastInboundPacket = 0;
    };

    [[nodiscard]] static bool requiresCleanRebuild(ForegroundResumeAction action);

    // Not backgrounded: none. Not connected, or the medium changed: rebuild at
    // once. Otherwise rebuild without a probe after more than 25 s away or 25 s
    // of silence, else reuse the live socket. A time that is not a number
    // exceeds nothing.
    [[nodiscard]] static ForegroundResumeAction decideForegroundResume(const ForegroundResumeInput& input);

    // Backgrounded and either not connected, away for at least 1 s, or silent
    // for more than 1 s.
    [[nodiscard]] static bool shouldRebuildTransport(const TransportRebuildInput& input);

    // A packet during the probe keeps the socket; none rebuilds at once.
    [[nodiscard]] static ForegroundResumeAction resolveLiveProbeOutcome(bool receivedInboundPacket);
};

}  // namespace orvane
