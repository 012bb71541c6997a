#pragma once

#include <cstdint>
#include <optional>

#include "core/control/StreamConfig.h"

namespace orvane {

class SessionCore;

// Turns a client's `startStream` or `updateStreamConfig` into one stream
// configuration job on the session's stream executor, or drops it: a session
// that is not authenticated, closed or displaced starts nothing. An admitted
// request takes the next configuration sequence number, which makes every
// older queued or running configuration job stale. The job holds the session
// weakly and, when it runs, hands the configuration to the stream controller.
//
// The control dispatcher calls it on the control queue, after stamping the
// client's activity. An update logs "[ROT-H] updateStreamConfig received …"
// even when it is then dropped. Returns the job's sequence number when one
// was queued.
std::optional<uint64_t> admitStreamConfigRequest(SessionCore& core, const StreamConfig& config, bool isStart);

}  // namespace orvane
