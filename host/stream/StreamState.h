#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "core/common/Check.h"
#include "host/stream/MediaLink.h"
#include "host/stream/SessionLifecycle.h"
#include "host/stream/SessionStreamingState.h"

namespace orvane {

// The stream's record of one session, and the one lock over it: what is
// streamed and how it got there (SessionStreamingState) and whether the
// session streams. The stream controller owns it; the configuration jobs,
// statistics, the job guard and the workspace reach it only through
// withState. The session never reads it: it asks the stream controller.
//
// Each withState sees the session's lifecycle as the session last published
// it (read-only), and publishes the stream's half of the media link when one
// of its facts changed, so the per-frame path takes neither this lock nor the
// session's. This lock is taken before the media link cell's and the bitrate
// controller's, never after them, and never while the session's is held.
class StreamState {
  public:
    StreamState(std::shared_ptr<const SessionLifecycleCell> lifecycle, std::shared_ptr<MediaLinkCell> mediaLink)
        : lifecycle_(std::move(lifecycle)), mediaLink_(std::move(mediaLink)) {
        ORVANE_CHECK(lifecycle_ && mediaLink_);
    }
    StreamState(const StreamState&) = delete;
    StreamState& operator=(const StreamState&) = delete;

    // Runs `function(view)` under the lock and returns its result. The
    // function must not send, seal, decode, wait or call back.
    template <class F>
    decltype(auto) withState(F&& function) {
        std::lock_guard guard(mutex_);
        const SessionLifecycle lifecycle = lifecycle_->read();
        StreamStateView view{.streaming = streaming_,
                             .isStreaming = isStreaming_,
                             .isAuthenticated = lifecycle.isAuthenticated,
                             .isClosed = lifecycle.isClosed,
                             .isDisplaced = lifecycle.isDisplaced,
                             .activePath = lifecycle.activePath,
                             .lastClientActivityTime = lifecycle.lastClientActivityTime};
        // Runs after the function, still under the lock, whatever it returns.
        struct Publish {
            StreamState& state;
            ~Publish() { state.publishMediaLinkLocked(); }
        } publish{*this};
        return std::forward<F>(function)(view);
    }

  private:
    void publishMediaLinkLocked() {
        mediaLink_->publish(MediaLinkStreamFacts{
            .isStreaming = isStreaming_,
            .hasReceivedLanLinkMetrics = streaming_.hasReceivedLanLinkMetrics,
            .fps = static_cast<int64_t>(streaming_.activeConfig.fps),
            .lastClientLossRate = streaming_.lastClientLossRate,
        });
    }

    const std::shared_ptr<const SessionLifecycleCell> lifecycle_;
    const std::shared_ptr<MediaLinkCell> mediaLink_;
    std::mutex mutex_;
    SessionStreamingState streaming_{};
    bool isStreaming_ = false;
};

}  // namespace orvane
