#pragma once

#include <chrono>
#include <cstdint>

namespace orvane {

// Follows the rate at which decoded frames arrive, so the presenter can keep
// one frame in reserve when frames come nearly as fast as the display
// refreshes (at least 0.6 × its rate) and absorb arrival jitter with it. Also
// counts the display ticks that found no frame and the frames replaced before
// they were shown. A plain value owned by the presenter; times are seconds on
// the presenter's clock.
class PresentationPhaseAligner {
  public:
    static constexpr double reserveArrivalShareOfRefresh = 0.6;
    static constexpr double maxArrivalGapSeconds = 0.5;  // a longer gap is a pause, not a rate

    // Smoothing clamped into [0.01, 0.5]; NaN counts as 0.01.
    explicit PresentationPhaseAligner(double smoothing);

    // A gap in (0, 0.5) s after an earlier arrival feeds the rate: the first
    // one sets it, later ones blend in with the smoothing weight. Every call
    // remembers the time.
    void noteArrival(double atSeconds);
    void noteStarvedTick() { ++starvedTicks_; }
    // Only positive counts add; the counters wrap at 2^64.
    void noteSuperseded(int64_t frames);
    // 1 when frames arrive at 0.6 × refreshHz or faster, else 0.
    [[nodiscard]] int reserveFrames(double refreshHz) const;
    // Forgets everything but the smoothing.
    void reset();

    [[nodiscard]] double arrivalRateHz() const { return arrivalRateHz_; }
    [[nodiscard]] uint64_t starvedTicks() const { return starvedTicks_; }
    [[nodiscard]] uint64_t supersededFrames() const { return supersededFrames_; }
    // On the caller's clock; 0 before the first arrival.
    [[nodiscard]] std::chrono::duration<double> previousArrivalTime() const {
        return std::chrono::duration<double>(previousArrivalTime_);
    }
    [[nodiscard]] double smoothing() const { return smoothing_; }
    friend bool operator==(const PresentationPhaseAligner&, const PresentationPhaseAligner&) = default;

  private:
    double arrivalRateHz_ = 0;
    uint64_t starvedTicks_ = 0;
    uint64_t supersededFrames_ = 0;
    double previousArrivalTime_ = 0;
    double smoothing_;
};

}  // namespace orvane
