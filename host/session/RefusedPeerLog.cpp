#include "host/session/RefusedPeerLog.h"

#include <fmt/format.h>

#include <optional>

#include "core/common/Log.h"

namespace orvane {

namespace {

const Logger refusedLog{RefusedPeerLog::loggerTag};

}  // namespace

RefusedPeerLog::RefusedPeerLog(const Clock& clock, Params params) : clock_(clock), params_(params) {}

void RefusedPeerLog::refused(std::string_view peer, std::string_view reason) {
    const auto nowNs = static_cast<int64_t>(clock_.monotonicNs());
    std::optional<uint64_t> logWith;
    std::string key(peer);
    {
        std::lock_guard guard(mutex_);
        auto found = peers_.find(key);
        // Addresses of their own take all entries but one; the last is the
        // shared one.
        const size_t ownLimit = params_.maxPeers > 1 ? params_.maxPeers - 1 : 0;
        const auto ownEntries = [&] { return peers_.size() - peers_.count(otherPeers); };
        if (found == peers_.end()) {
            if (ownEntries() >= ownLimit) forgetQuietPeers(nowNs);
            if (ownEntries() >= ownLimit) {
                key = otherPeers;
                found = peers_.find(key);
            }
        }
        if (found == peers_.end()) {
            peers_.emplace(key, Entry{.windowStartNs = nowNs});
            logWith = 0;
        } else if (nowNs - found->second.windowStartNs >= params_.window.count()) {
            logWith = std::exchange(found->second.suppressed, 0);
            found->second.windowStartNs = nowNs;
        } else {
            ++found->second.suppressed;
        }
    }
    if (!logWith) return;
    if (*logWith == 0) {
        refusedLog.warning("refused {}: {}", key, reason);
    } else {
        refusedLog.warning("refused {}: {} ({} more refusals from this address not logged)", key, reason, *logWith);
    }
}

size_t RefusedPeerLog::rememberedPeers() const {
    std::lock_guard guard(mutex_);
    return peers_.size();
}

void RefusedPeerLog::forgetQuietPeers(int64_t nowNs) {
    // Held-back counts of a forgotten address are lost with it: it has been
    // quiet for a window, and its last line already stands in the log.
    std::erase_if(peers_, [&](const auto& each) {
        return nowNs - each.second.windowStartNs >= params_.window.count() && each.first != otherPeers;
    });
}

}  // namespace orvane
