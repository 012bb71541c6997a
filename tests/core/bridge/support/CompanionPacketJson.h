#pragma once

#include "core/bridge/KorvellRealtimePacket.h"
#include "core/common/JsonCoding.h"

namespace orvane::testing {

// A packet as the reference companion writes it: {"type": case name, fields…}.
json::Json companionPacketJson(const KorvellRealtimePacket& packet);

}  // namespace orvane::testing
