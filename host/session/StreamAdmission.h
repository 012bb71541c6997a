#pragma once

#include <cstdint>
#include <optional>

#include "core/control/StreamConfig.h"
#include "host/session/QueuesRole.h"
#include "host/stream/StreamController.h"

namespace orvane {

// Turns a client's `startStream` or `updateStreamConfig` into one stream
// configuration job on the session's stream executor, or drops it: a session
// that is not authenticated, closed or displaced starts nothing. An admitted
// request takes the next configuration sequence number, which makes every
// older queued or running configuration job stale. The job, a stream job of
// the session's queues, hands the configuration to the stream controller
// when it runs while the session still exists.
//
// The control dispatcher calls it on the control queue, after stamping the
// client's activity. An update logs "[ROT-H] updateStreamConfig received …"
// even when it is then dropped. Returns the job's sequence number when one
// was queued.
std::optional<uint64_t> admitStreamConfigRequest(StreamController& stream, QueuesRole& queues,
                                                 const StreamConfig& config, bool isStart);

}  // namespace orvane
