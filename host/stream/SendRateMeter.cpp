#include "host/stream/SendRateMeter.h"

namespace orvane {

int64_t SendRateMeter::bucketIndex(MonotonicTime now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) / bucketLength;
}

void SendRateMeter::add(uint64_t bytes, MonotonicTime now) {
    const int64_t index = bucketIndex(now);
    Bucket& bucket = buckets_[static_cast<size_t>(index) % bucketCount];
    // A bucket last filled a ring's turn ago (or more) starts again.
    if (bucket.index != index) bucket = {.index = index, .bytes = 0};
    bucket.bytes += bytes;
}

int64_t SendRateMeter::kbps(MonotonicTime now) const {
    const int64_t index = bucketIndex(now);
    uint64_t bytes = 0;
    for (const auto& bucket : buckets_) {
        if (bucket.index >= index - windowBuckets && bucket.index < index) {
            bytes += bucket.bytes;
        }
    }
    // The window is one second: bytes × 8 bits / 1000.
    return static_cast<int64_t>(bytes * 8 / 1000);
}

}  // namespace orvane
