#include "host/stream/StreamJobGuard.h"

namespace orvane {

std::optional<StreamJobGuard> StreamJobGuard::begin(StreamState& state, bool isStart, uint64_t sequence,
                                                    bool skipSequenceCheck) {
    const bool proceeds = state.withState([&](StreamStateView& s) {
        if (!s.isLive()) return false;
        if (!isStart && !skipSequenceCheck && s.streaming.latestStreamConfigSeq != sequence) return false;
        ++s.streaming.activeTransitionDepth;
        return true;
    });
    if (!proceeds) return std::nullopt;
    return StreamJobGuard(state);
}

StreamJobGuard::~StreamJobGuard() {
    if (!state_) return;
    state_->withState([](StreamStateView& s) { endTransitionLocked(s.streaming); });
}

}  // namespace orvane
