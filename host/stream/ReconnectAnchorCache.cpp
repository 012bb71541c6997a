#include "host/stream/ReconnectAnchorCache.h"

#include <utility>

namespace orvane {

ReconnectAnchorCache::ReconnectAnchorCache(const Clock& clock, FrontWindowSource frontWindow)
    : clock_(clock), frontWindow_(std::move(frontWindow)) {}

std::optional<OVRailWindowItem> ReconnectAnchorCache::captureFrontmostActiveWindow() const {
    return frontWindow_ ? frontWindow_() : std::nullopt;
}

std::optional<OVRailWindowItem> ReconnectAnchorCache::reconnectAnchorWindow(std::chrono::duration<double> maxAge) {
    if (maxAge.count() > 0) {
        std::lock_guard guard(lock_);
        if (auto cached = cachedReconnectAnchorLocked(maxAge)) return cached;
    }
    if (auto item = captureFrontmostActiveWindow()) {
        store(*item);
        return item;
    }
    std::lock_guard guard(lock_);
    return staleReconnectAnchorLocked();
}

std::optional<ReconnectAnchorCache::RecentAnchor> ReconnectAnchorCache::recentReconnectAnchor(
    std::chrono::duration<double> maxAge) const {
    std::lock_guard guard(lock_);
    const auto age = ageLocked();
    if (!age || *age > maxAge) return std::nullopt;
    return RecentAnchor{entry_->item, *age};
}

std::optional<OVRailWindowItem> ReconnectAnchorCache::staleReconnectAnchor() const {
    std::lock_guard guard(lock_);
    return staleReconnectAnchorLocked();
}

void ReconnectAnchorCache::store(const OVRailWindowItem& item) {
    const auto now = clock_.now();
    std::lock_guard guard(lock_);
    entry_ = Entry{item, now};
}

std::optional<OVRailWindowItem> ReconnectAnchorCache::cachedReconnectAnchorLocked(
    std::chrono::duration<double> maxAge) const {
    const auto age = ageLocked();
    if (!age || *age > maxAge) return std::nullopt;
    return entry_->item;
}

std::optional<OVRailWindowItem> ReconnectAnchorCache::staleReconnectAnchorLocked() const {
    return cachedReconnectAnchorLocked(staleLimit);
}

std::optional<std::chrono::duration<double>> ReconnectAnchorCache::ageLocked() const {
    if (!entry_) return std::nullopt;
    const std::chrono::duration<double> age = clock_.now() - entry_->taken;
    if (age.count() < 0) return std::nullopt;
    return age;
}

}  // namespace orvane
