#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "host/stream/StreamState.h"

namespace orvane {

// The first step of every stream configuration job and the bracket around
// it: begin() refuses a job whose session is no longer live or, for an update
// (unless skipSequenceCheck), whose number is stale; otherwise it counts the
// job in activeTransitionDepth, and the guard's end, however the job
// returns, counts it out again (never below 0).
class StreamJobGuard {
  public:
    [[nodiscard]] static std::optional<StreamJobGuard> begin(StreamState& state, bool isStart, uint64_t sequence,
                                                             bool skipSequenceCheck);
    ~StreamJobGuard();

    StreamJobGuard(StreamJobGuard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    StreamJobGuard(const StreamJobGuard&) = delete;
    StreamJobGuard& operator=(const StreamJobGuard&) = delete;
    StreamJobGuard& operator=(StreamJobGuard&&) = delete;

  private:
    explicit StreamJobGuard(StreamState& state) : state_(&state) {}
    StreamState* state_;
};

}  // namespace orvane
