#pragma once

// A fake session's lifecycle and link facts beside the stream's record, as
// a test sets them in one step: the facts are the fake session's own, under
// its lock, and published to the lifecycle cell and the media link after
// every change, as the session publishes its own; the record is the
// stream's, under the record's lock.

#include <memory>
#include <mutex>
#include <utility>

#include "core/control/NetworkPathKind.h"
#include "core/security/PairingCrypto.h"
#include "host/stream/StreamState.h"
#include "platform/net/UdpFlow.h"

namespace orvane::testing {

// What the fake session itself keeps.
struct FakeLifecycleFacts {
    bool isAuthenticated = true;
    bool isClosed = false;
    bool isDisplaced = false;
    NetworkPathKind activePath = NetworkPathKind::lan;
    MonotonicTime lastClientActivityTime{};
    // The link's key and media connection; none: nothing is sent.
    std::shared_ptr<const PairingCrypto> crypto{};
    std::shared_ptr<UdpFlow> udpTarget{};

    // Authenticated, not closed, not displaced.
    bool isLive() const { return isAuthenticated && !isClosed && !isDisplaced; }
    SessionLifecycle lifecycle() const {
        return {.isAuthenticated = isAuthenticated,
                .isClosed = isClosed,
                .isDisplaced = isDisplaced,
                .activePath = activePath,
                .lastClientActivityTime = lastClientActivityTime};
    }
};

// The facts and the stream's record, as one test step sees them.
struct FakeStreamSide : FakeLifecycleFacts {
    SessionStreamingState& streaming;
    bool& isStreaming;
};

// The fake session's facts, their cells and the stream's record over them.
class FakeSessionCells {
  public:
    FakeSessionCells() { publish(); }

    // Runs `function(side)` under the fake's lock and the record's, then
    // publishes the facts.
    template <class F>
    decltype(auto) with(F&& function) {
        std::lock_guard guard(mutex_);
        return record->withState([&](StreamStateView& view) -> decltype(auto) {
            FakeStreamSide side{facts_, view.streaming, view.isStreaming};
            struct Publish {
                FakeSessionCells& cells;
                const FakeStreamSide& side;
                ~Publish() {
                    cells.facts_ = side;
                    cells.publishLocked();
                }
            } publish{*this, side};
            return std::forward<F>(function)(side);
        });
    }
    // The facts alone, without the record's lock.
    FakeLifecycleFacts facts() const {
        std::lock_guard guard(mutex_);
        return facts_;
    }
    void updateFacts(const std::function<void(FakeLifecycleFacts&)>& function) {
        std::lock_guard guard(mutex_);
        function(facts_);
        publishLocked();
    }

    const std::shared_ptr<SessionLifecycleCell> lifecycle = std::make_shared<SessionLifecycleCell>();
    const std::shared_ptr<MediaLinkCell> link = std::make_shared<MediaLinkCell>();
    const std::shared_ptr<StreamState> record = std::make_shared<StreamState>(lifecycle, link);

  private:
    void publish() {
        std::lock_guard guard(mutex_);
        publishLocked();
    }
    void publishLocked() {
        lifecycle->publish(facts_.lifecycle());
        link->publish(MediaLinkSessionFacts{.isClosed = facts_.isClosed,
                                            .crypto = facts_.crypto,
                                            .activePath = facts_.activePath,
                                            .udpTarget = facts_.udpTarget});
    }

    mutable std::mutex mutex_;
    FakeLifecycleFacts facts_{};
};

}  // namespace orvane::testing
