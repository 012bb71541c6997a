#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace orvane {

// The request nonces a bridge has accepted, so that a signed request cannot
// be played again while its timestamp is still in time. Keyed by device and
// nonce: one nonce from two devices is two entries. Not thread-safe: the
// HTTP API (KorvellBridgeHTTPAPI) keeps it under its lock.
//
// The cache is pruned of entries older than the retention only once it holds
// more than pruneAbove; it may then hold more while that many nonces are
// young. It never holds more than `capacity`: when it is full of young
// nonces, a new one is refused (its request is answered 401) rather than
// letting a flood of signed requests grow memory without end. A companion
// sends a few requests a second, so 65,536 nonces within 360 seconds is
// far beyond any honest use (180 a second, sustained).
class KorvellHTTPNonceCache {
  public:
    struct Tuning {
        double retentionSeconds = 360;  // a nonce is a replay this long after its acceptance
        size_t pruneAbove = 1'024;      // entries before old ones are dropped
        size_t capacity = 65'536;       // entries at most

        friend bool operator==(const Tuning&, const Tuning&) = default;
    };

    KorvellHTTPNonceCache() = default;
    explicit KorvellHTTPNonceCache(Tuning tuning) : tuning_(tuning) {}

    // True when the nonce is new to this device (or was last accepted more
    // than the retention ago) and is now remembered at `nowSeconds`; false for
    // a replay, and for a new nonce when the cache is full of young ones.
    // Entries stamped later than now (a clock set back) count as young. A
    // time that is not finite remembers nothing and gives false.
    [[nodiscard]] bool remember(std::string_view deviceID, std::string_view nonce, double nowSeconds);

    void clear();
    [[nodiscard]] size_t size() const { return seenAt_.size(); }

  private:
    void prune(double nowSeconds);

    Tuning tuning_{};
    // Key "deviceID:nonce" to the time of its acceptance, and the same
    // entries ordered by that time, oldest first, so pruning costs only what
    // it removes.
    std::unordered_map<std::string, double> seenAt_;
    std::set<std::pair<double, std::string>> byTime_;
};

}  // namespace orvane
