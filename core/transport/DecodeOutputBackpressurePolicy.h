#pragma once

#include <cstdint>

namespace orvane {

// When the client may leave a decoded frame unshown because decoded frames
// arrive faster than the display can show them: never a keyframe, only with a
// backlog, never too many in a row, and never when the last shown frame is
// already old (a skip then would look like a stall). The presenter counts and
// skips.
class DecodeOutputBackpressurePolicy {
  public:
    struct SkipInput {
        bool isKeyframe = false;
        int64_t presentationBacklog = 0;
        double msSinceLastOutput = 0;
        int64_t consecutiveSkips = 0;
        double arrivalRateHz = 0;
        double refreshHz = 0;
    };

    // Raised to at least 1, 1, 16 ms and 1; NaN becomes that least value.
    DecodeOutputBackpressurePolicy(int64_t minimumBacklogToSkip, int64_t maxConsecutiveSkips, double stallGuardMs,
                                   double overloadFactor);

    // A P-frame with backlog ≥ minimumBacklogToSkip, fewer than
    // maxConsecutiveSkips skips so far, less than stallGuardMs since the last
    // shown frame, and arrivals at overloadFactor × refreshHz or faster
    // (refreshHz above 0). A NaN measurement never skips.
    [[nodiscard]] bool shouldSkipOutput(const SkipInput& input) const;

    [[nodiscard]] int64_t minimumBacklogToSkip() const { return minimumBacklogToSkip_; }
    [[nodiscard]] int64_t maxConsecutiveSkips() const { return maxConsecutiveSkips_; }
    [[nodiscard]] double stallGuardMs() const { return stallGuardMs_; }
    [[nodiscard]] double overloadFactor() const { return overloadFactor_; }
    friend bool operator==(const DecodeOutputBackpressurePolicy&, const DecodeOutputBackpressurePolicy&) = default;

  private:
    int64_t minimumBacklogToSkip_;
    int64_t maxConsecutiveSkips_;
    double stallGuardMs_;
    double overloadFactor_;
};

}  // namespace orvane
