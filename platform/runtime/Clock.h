#pragma once

#include <chrono>
#include <cstdint>

namespace orvane {

// The monotonic time line as a std::chrono clock type, so that deadlines at
// interfaces are time points rather than bare numbers. It has no now(): the
// time comes from a Clock (monotonicNow()), never from the machine directly.
struct MonotonicTimeLine {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<MonotonicTimeLine>;
    static constexpr bool is_steady = true;
};

// A point on the monotonic time line: nanoseconds since the clock's origin.
using MonotonicTime = MonotonicTimeLine::time_point;

// The time point as Clock::monotonicNs() counts; a point before the origin is 0.
inline uint64_t toMonotonicNs(MonotonicTime time) {
    const auto count = time.time_since_epoch().count();
    return count > 0 ? static_cast<uint64_t>(count) : 0;
}

// The one place time comes from. Components never read a system clock
// themselves; they are handed a Clock (usually through their Runtime), so that
// tests can run them on virtual time.
//
// Two time lines:
// - monotonic: nanoseconds since an arbitrary origin (machine boot for the
//   system clock); never goes backwards, does not follow wall-clock changes.
//   Ages, deadlines and time-outs use it. uptimeSeconds() and
//   mediaTimeSeconds() are the same time line in seconds.
// - wall: milliseconds (wallMs) or microseconds (wallUs) since 1970-01-01
//   UTC; may jump. Only for dates and for
//   timestamps exchanged with peers.
//
// Every member may be called from any thread.
class Clock {
  public:
    virtual ~Clock() = default;

    virtual uint64_t monotonicNs() const = 0;
    virtual int64_t wallMs() const = 0;
    // The wall clock in microseconds since 1970, for timestamps that peers
    // compare to the microsecond (authenticated punch packets).
    virtual int64_t wallUs() const = 0;

    MonotonicTime monotonicNow() const {
        return MonotonicTime(std::chrono::nanoseconds(static_cast<int64_t>(monotonicNs())));
    }
    double uptimeSeconds() const { return static_cast<double>(monotonicNs()) / 1e9; }
    double mediaTimeSeconds() const { return uptimeSeconds(); }

    // The wall clock as a date.
    std::chrono::system_clock::time_point now() const {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(wallMs())));
    }
};

}  // namespace orvane
