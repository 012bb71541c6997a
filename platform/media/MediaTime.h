#pragma once

#include <cstdint>
#include <optional>

namespace orvane {

// A rational time, value / timescale seconds, as media timestamps travel: a
// frame's presentation time, a duration, a minimum frame interval. A time is
// valid only with a positive timescale; invalid and infinite times are not
// numeric and have no seconds.
struct MediaTime {
    enum Flags : uint32_t {
        valid = 1,
        positiveInfinity = 4,
        negativeInfinity = 8,
        indefinite = 16,
    };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;

    // value / timescale; invalid when timescale is not positive.
    static MediaTime make(int64_t value, int32_t timescale);
    static MediaTime invalid() { return {}; }
    // Nanoseconds as a time with timescale 1e9.
    static MediaTime fromNanoseconds(int64_t nanoseconds) { return make(nanoseconds, 1'000'000'000); }

    bool isValid() const { return (flags & valid) != 0 && timescale > 0; }
    bool isNumeric() const { return isValid() && (flags & (positiveInfinity | negativeInfinity | indefinite)) == 0; }

    std::optional<double> seconds() const;

    // value × 1,000,000 / timescale in exact integer arithmetic, rounded toward
    // zero, a negative result counting as 0, reduced modulo 2^64; none when
    // the time is not numeric. 4295 s gives 4,295,000,000.
    std::optional<uint64_t> wholeMicroseconds() const;

    friend bool operator==(const MediaTime&, const MediaTime&) = default;
};

}  // namespace orvane
