#pragma once

#include <atomic>
#include <cstdint>

#include "core/control/NetworkPathKind.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// The facts of a session's life that its stream needs: whether it is
// authenticated, closed or displaced, its path and the client's latest
// activity. The session owns them; the stream only reads this copy.
struct SessionLifecycle {
    bool isAuthenticated = false;
    bool isClosed = false;
    bool isDisplaced = false;
    NetworkPathKind activePath = NetworkPathKind::manual;
    MonotonicTime lastClientActivityTime{};

    // Authenticated, not closed, not displaced.
    bool isLive() const { return isAuthenticated && !isClosed && !isDisplaced; }
    friend bool operator==(const SessionLifecycle&, const SessionLifecycle&) = default;
};

// The session's lifecycle as a cell the session writes and its stream reads,
// lock-free: every client message moves the activity time, and the stream
// reads the cell inside its own state lock, so neither side ever waits on
// the other's lock.
//
// The flags only ever turn on, and a close publishes isClosed before the
// session asks the stream to drop its state: a stream step that read a live
// session under its lock either finished before that reset or sees the close.
class SessionLifecycleCell {
  public:
    SessionLifecycle read() const {
        const uint8_t flags = flags_.load(std::memory_order_acquire);
        return {.isAuthenticated = (flags & authenticatedBit) != 0,
                .isClosed = (flags & closedBit) != 0,
                .isDisplaced = (flags & displacedBit) != 0,
                .activePath = static_cast<NetworkPathKind>(path_.load(std::memory_order_acquire)),
                .lastClientActivityTime =
                    MonotonicTime(std::chrono::nanoseconds(activityNs_.load(std::memory_order_acquire)))};
    }
    bool isLive() const { return read().isLive(); }

    void publish(const SessionLifecycle& lifecycle) {
        path_.store(static_cast<uint8_t>(lifecycle.activePath), std::memory_order_release);
        activityNs_.store(lifecycle.lastClientActivityTime.time_since_epoch().count(), std::memory_order_release);
        flags_.store(
            static_cast<uint8_t>((lifecycle.isAuthenticated ? authenticatedBit : 0) |
                                 (lifecycle.isClosed ? closedBit : 0) | (lifecycle.isDisplaced ? displacedBit : 0)),
            std::memory_order_release);
    }

  private:
    static constexpr uint8_t authenticatedBit = 1;
    static constexpr uint8_t closedBit = 2;
    static constexpr uint8_t displacedBit = 4;

    std::atomic<uint8_t> flags_{0};
    std::atomic<uint8_t> path_{static_cast<uint8_t>(NetworkPathKind::manual)};
    std::atomic<int64_t> activityNs_{0};
};

}  // namespace orvane
