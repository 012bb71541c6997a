#pragma once

namespace orvane {

// Keeps the client's queue of decoded frames short so that what it shows
// converges on the newest frame: how many queued frames to drop before a new
// one is queued, and how many older ones to skip when one is taken out. The
// presenter owns the queue.
class LatestFrameConvergencePolicy {
  public:
    // A depth below 1 is 1.
    explicit LatestFrameConvergencePolicy(int maxDepth);

    [[nodiscard]] int maxDepth() const { return maxDepth_; }

    // max(q − max(D − 1, 0), 0): the frames to drop so that a new one fits
    // within the depth D.
    [[nodiscard]] int overflowDiscardCount(int queuedCount) const;

    // 0 for an empty queue; else all but the newest frame, and all but the
    // newest two while a reserve frame is wanted (reserve > 0).
    [[nodiscard]] static int popSkipCount(int queuedCount, int reserve);

    friend bool operator==(const LatestFrameConvergencePolicy&, const LatestFrameConvergencePolicy&) = default;

  private:
    int maxDepth_ = 1;
};

}  // namespace orvane
