#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "platform/runtime/Clock.h"

namespace orvane {

// What the stream put on the wire in the last second, in kilobits per
// second: the measured rate the dashboard shows beside the target bitrate.
// Bytes land in 250 ms buckets of a five-bucket ring, so the memory is fixed
// whatever the rate; the rate sums the four whole buckets before the current
// one, exactly a second, so it lags by at most 250 ms and never counts a
// part-filled bucket as a whole one. Times are handed in; not thread-safe
// (its owner locks).
//
// Worked number: 3 MB in the last second is 3,000,000 × 8 / 1000 = 24,000 kbps.
class SendRateMeter {
  public:
    static constexpr std::chrono::milliseconds bucketLength{250};
    static constexpr int64_t windowBuckets = 4;  // one second
    static constexpr size_t bucketCount = windowBuckets + 1;

    void add(uint64_t bytes, MonotonicTime now);
    int64_t kbps(MonotonicTime now) const;

  private:
    struct Bucket {
        int64_t index = -1;  // now / bucketLength when it was filled; -1: empty
        uint64_t bytes = 0;
    };
    static int64_t bucketIndex(MonotonicTime now);

    std::array<Bucket, bucketCount> buckets_{};
};

}  // namespace orvane
