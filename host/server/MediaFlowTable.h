#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/net/UdpFlow.h"

namespace orvane {

// The media listener's flows with the monotonic time of their last datagram.
// A plain table: its updates return the flows to cancel, which the server
// cancels after releasing its lock. There is no timer: idle flows are swept
// when another flow arrives (or on request). Not thread-safe.
//
// A flow a session vouched for (a datagram that opened with its key) in the
// last `vouchedHold` is live: it is never evicted to make room, so datagrams
// from strangers' ports compete only among themselves and cannot stop a
// stream. Should every other flow be live, the newcomer itself is refused.
class MediaFlowTable {
  public:
    static constexpr size_t capacity = 32;
    // A flow silent for more than this is dropped at the next sweep.
    static constexpr std::chrono::seconds idleLimit{60};

    // A vouched flow stays live this long after its last vouched datagram.
    static constexpr std::chrono::seconds vouchedHold{10};

    // Files `flow` as seen `now`; returns the other flows idle beyond the
    // limit, then the least recently seen flow that is not live beyond the
    // capacity, or the new flow itself when every other one is live.
    [[nodiscard]] std::vector<std::shared_ptr<UdpFlow>> admit(std::shared_ptr<UdpFlow> flow,
                                                              std::chrono::nanoseconds now);
    // Stamps a datagram's arrival; false when the flow is not in the table.
    bool touch(const UdpFlow* flow, std::chrono::nanoseconds now);
    // Marks a datagram of the flow as vouched for by a session.
    void vouch(const UdpFlow* flow, std::chrono::nanoseconds now);
    bool remove(const UdpFlow* flow);
    [[nodiscard]] std::vector<std::shared_ptr<UdpFlow>> pruneIdle(std::chrono::nanoseconds now);
    [[nodiscard]] std::vector<std::shared_ptr<UdpFlow>> takeAll();

    size_t size() const { return flows_.size(); }
    bool contains(const UdpFlow* flow) const { return flows_.contains(flow); }

  private:
    struct Entry {
        std::shared_ptr<UdpFlow> flow;
        std::chrono::nanoseconds lastSeen;
        std::optional<std::chrono::nanoseconds> lastVouched{};
    };
    bool isLive(const Entry& entry, std::chrono::nanoseconds now) const {
        return entry.lastVouched && now - *entry.lastVouched <= vouchedHold;
    }

    void pruneIdleExcept(const UdpFlow* kept, std::chrono::nanoseconds now,
                         std::vector<std::shared_ptr<UdpFlow>>& removed);

    std::unordered_map<const UdpFlow*, Entry> flows_;
};

}  // namespace orvane
