#include "host/session/StreamAdmission.h"

#include "platform/system/SystemLog.h"

namespace orvane {

namespace {

const SystemLog sessionSystemLog{"com.vardel.orvane.mac", "HostSession"};

}  // namespace

std::optional<uint64_t> admitStreamConfigRequest(StreamController& stream, QueuesRole& queues,
                                                 const StreamConfig& config, bool isStart) {
    if (!isStart) {
        sessionSystemLog.log("[ROT-H] updateStreamConfig received mode={} {}x{}", toString(config.mode), config.width,
                             config.height);
    }
    const auto sequence = stream.admitConfigRequest();
    if (!sequence) return std::nullopt;
    queues.enqueueStreamJob([config, isStart, sequence = *sequence](StreamController& stream, JobContext& job) {
        stream.applyStreamConfig(job, config, isStart, sequence);
    });
    return sequence;
}

}  // namespace orvane
