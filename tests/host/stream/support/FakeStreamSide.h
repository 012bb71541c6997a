#pragma once

// The part of a session's state that the streaming side sees, as a fake
// session keeps it under its own lock: the lifecycle's flags, the path, the
// client's last activity and the streaming record.

#include "core/control/NetworkPathKind.h"
#include "host/stream/SessionStreamingState.h"

namespace orvane::testing {

struct FakeStreamSide {
    bool isStreaming = false;
    bool isAuthenticated = true;
    bool isClosed = false;
    bool isDisplaced = false;
    NetworkPathKind activePath = NetworkPathKind::lan;
    MonotonicTime lastClientActivityTime{};
    SessionStreamingState streaming{};

    // Authenticated, not closed, not displaced.
    bool isLive() const { return isAuthenticated && !isClosed && !isDisplaced; }
    // The view the streaming side works on; the caller holds the fake's lock.
    StreamStateView streamView() {
        return {streaming, isStreaming, isAuthenticated, isClosed, isDisplaced, activePath, lastClientActivityTime};
    }
};

}  // namespace orvane::testing
