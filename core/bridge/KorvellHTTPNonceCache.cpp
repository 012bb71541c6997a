#include "core/bridge/KorvellHTTPNonceCache.h"

#include <cmath>

namespace orvane {

bool KorvellHTTPNonceCache::remember(std::string_view deviceID, std::string_view nonce, double nowSeconds) {
    // A time that is no number would break the order of byTime_.
    if (!std::isfinite(nowSeconds)) return false;
    if (seenAt_.size() > tuning_.pruneAbove) prune(nowSeconds);
    std::string key;
    key.reserve(deviceID.size() + 1 + nonce.size());
    key.append(deviceID).append(":").append(nonce);
    const auto found = seenAt_.find(key);
    if (found == seenAt_.end()) {
        if (seenAt_.size() >= tuning_.capacity) return false;
        byTime_.emplace(nowSeconds, key);
        seenAt_.emplace(std::move(key), nowSeconds);
        return true;
    }
    if (nowSeconds - found->second <= tuning_.retentionSeconds) return false;
    byTime_.erase({found->second, key});
    byTime_.emplace(nowSeconds, std::move(key));
    found->second = nowSeconds;
    return true;
}

// Removes exactly the entries whose age is above the retention; entries
// stamped after `nowSeconds` sort last and stay.
void KorvellHTTPNonceCache::prune(double nowSeconds) {
    while (!byTime_.empty() && nowSeconds - byTime_.begin()->first > tuning_.retentionSeconds) {
        seenAt_.erase(byTime_.begin()->second);
        byTime_.erase(byTime_.begin());
    }
}

void KorvellHTTPNonceCache::clear() {
    seenAt_.clear();
    byTime_.clear();
}

}  // namespace orvane
