#pragma once

#include <optional>

#include "core/common/Bytes.h"

namespace orvane {

// The server's answer to a media-path probe that no session consumed. A
// client measures the path with probes before it has a session, so the
// answer is plain (unsealed).
struct MediaProbeReply {
    // For a datagram of at least 16 bytes whose header parses and whose
    // channel is probe: a probeAck with flags 0, the probe's epoch, sequence
    // and timestamp, echoing the probe's payload, which is the bytes from
    // offset 16 up to 16 + the declared payload length, cut at the end of the
    // datagram (the header's length says how many were echoed). Nothing for
    // anything else.
    static std::optional<Bytes> probeAck(ByteView datagram);
};

}  // namespace orvane
