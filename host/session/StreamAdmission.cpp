#include "host/session/StreamAdmission.h"

#include "host/session/SessionCore.h"
#include "platform/system/SystemLog.h"

namespace orvane {

namespace {

const SystemLog sessionSystemLog{"com.vardel.orvane.mac", "HostSession"};

}  // namespace

std::optional<uint64_t> admitStreamConfigRequest(SessionCore& core, const StreamConfig& config, bool isStart) {
    if (!isStart) {
        sessionSystemLog.log("[ROT-H] updateStreamConfig received mode={} {}x{}", toString(config.mode), config.width,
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

}  // namespace orvane
