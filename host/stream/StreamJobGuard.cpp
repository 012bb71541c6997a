#include "host/stream/StreamJobGuard.h"

namespace orvane {

std::optional<StreamJobGuard> StreamJobGuard::begin(StreamSessionPort& session, bool isStart, uint64_t sequence,
                                                    bool skipSequenceCheck) {
    const bool proceeds = session.withState([&](StreamStateView& s) {
        if (!s.isLive()) return false;
        if (!isStart && !skipSequenceCheck && s.streaming.latestStreamConfigSeq != sequence) return false;
        ++s.streaming.activeTransitionDepth;
        return true;
    });
    if (!proceeds) return std::nullopt;
    return StreamJobGuard(session);
}

StreamJobGuard::~StreamJobGuard() {
    if (!session_) return;
    session_->withState([](StreamStateView& s) { endTransitionLocked(s.streaming); });
}

}  // namespace orvane
