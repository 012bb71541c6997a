#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/net/UdpFlow.h"

namespace orvane {

// The media listener's flows with the monotonic time of their last datagram.
// A plain table: its updates return the flows to cancel, which the server
// cancels after releasing its lock. There is no timer: idle flows are swept
// when another flow arrives (or on request). Not thread-safe.
class MediaFlowTable {
  public:
    static constexpr size_t capacity = 32;
    // A flow silent for more than this is dropped at the next sweep.
    static constexpr std::chrono::seconds idleLimit{60};

    // Files `flow` as seen `now`; returns the other flows idle beyond the
    // limit, then the least recently seen beyond the capacity. The new flow
    // is never evicted by its own arrival.
    [[nodiscard]] std::vector<std::shared_ptr<UdpFlow>> admit(std::shared_ptr<UdpFlow> flow,
                                                              std::chrono::nanoseconds now);
    // Stamps a datagram's arrival; false when the flow is not in the table.
    bool touch(const UdpFlow* flow, std::chrono::nanoseconds now);
    bool remove(const UdpFlow* flow);
    [[nodiscard]] std::vector<std::shared_ptr<UdpFlow>> pruneIdle(std::chrono::nanoseconds now);
    [[nodiscard]] std::vector<std::shared_ptr<UdpFlow>> takeAll();

    size_t size() const { return flows_.size(); }
    bool contains(const UdpFlow* flow) const { return flows_.contains(flow); }

  private:
    struct Entry {
        std::shared_ptr<UdpFlow> flow;
        std::chrono::nanoseconds lastSeen;
    };

    void pruneIdleExcept(const UdpFlow* kept, std::chrono::nanoseconds now,
                         std::vector<std::shared_ptr<UdpFlow>>& removed);

    std::unordered_map<const UdpFlow*, Entry> flows_;
};

}  // namespace orvane
