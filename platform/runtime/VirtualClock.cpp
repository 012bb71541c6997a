#include "platform/runtime/VirtualClock.h"

namespace orvane {

VirtualClock::VirtualClock(uint64_t startMonotonicNs, int64_t startWallMs)
    : monotonicNs_(startMonotonicNs), wallBaseMs_(startWallMs), wallBaseMonotonicNs_(startMonotonicNs) {}

uint64_t VirtualClock::monotonicNs() const {
    std::lock_guard lock(mutex_);
    return monotonicNs_;
}

int64_t VirtualClock::wallMs() const {
    std::lock_guard lock(mutex_);
    const uint64_t elapsedMs = (monotonicNs_ - wallBaseMonotonicNs_) / 1'000'000;
    return wallBaseMs_ + static_cast<int64_t>(elapsedMs);
}

int64_t VirtualClock::wallUs() const {
    std::lock_guard lock(mutex_);
    const uint64_t elapsedUs = (monotonicNs_ - wallBaseMonotonicNs_) / 1'000;
    return wallBaseMs_ * 1'000 + static_cast<int64_t>(elapsedUs);
}

void VirtualClock::advance(std::chrono::nanoseconds delta) {
    if (delta.count() <= 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    monotonicNs_ += static_cast<uint64_t>(delta.count());
}

void VirtualClock::setMonotonicNs(uint64_t monotonicNs) {
    std::lock_guard lock(mutex_);
    if (monotonicNs > monotonicNs_) {
        monotonicNs_ = monotonicNs;
    }
}

void VirtualClock::setWallMs(int64_t wallMs) {
    std::lock_guard lock(mutex_);
    wallBaseMs_ = wallMs;
    wallBaseMonotonicNs_ = monotonicNs_;
}

}  // namespace orvane
