#include "host/session/StreamAdmission.h"

#include "core/common/Log.h"
#include "host/session/SessionCore.h"

namespace orvane {

namespace {

const Logger rotationHostLog{"ROT-H"};

}  // namespace

std::optional<uint64_t> admitStreamConfigRequest(SessionCore& core, const StreamConfig& config, bool isStart) {
    if (!isStart) {
        rotationHostLog.notice("[ROT-H] updateStreamConfig received mode={} {}x{}", toString(config.mode), config.width,
                               config.height);
    }
    const auto sequence = core.withState([](SessionState& s) -> std::optional<uint64_t> {
        if (!s.isLive()) return std::nullopt;
        s.streaming.explicitStopRequested = false;
        return ++s.streaming.latestStreamConfigSeq;
    });
    if (!sequence) return std::nullopt;
    core.streamExecutor->enqueue(
        [weak = core.weak_from_this(), config, isStart, sequence = *sequence](JobContext& job) {
            auto session = weak.lock();
            if (!session || !session->engines.stream) return;
            session->engines.stream->applyStreamConfig(job, config, isStart, sequence);
        });
    return sequence;
}

std::optional<StreamJobGuard> StreamJobGuard::begin(SessionCore& core, bool isStart, uint64_t sequence,
                                                    bool skipSequenceCheck) {
    const bool proceeds = core.withState([&](SessionState& s) {
        if (!s.isLive()) return false;
        if (!isStart && !skipSequenceCheck && s.streaming.latestStreamConfigSeq != sequence) return false;
        ++s.streaming.activeTransitionDepth;
        return true;
    });
    if (!proceeds) return std::nullopt;
    return StreamJobGuard(core);
}

StreamJobGuard::~StreamJobGuard() {
    if (!core_) return;
    core_->withState([](SessionState& s) { endTransitionLocked(s); });
}

}  // namespace orvane
