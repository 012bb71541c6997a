#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/reachability/AsyncSingleValueBox.h"
#include "core/reachability/PunchSocketInterface.h"
#include "core/reachability/SignalEnvelope.h"

namespace orvane {

// The first verified host packet of a dial: the socket it arrived on, its
// source (the relay server when viaRelay) and whether it came inside a relay
// frame. Whichever path stores it first in the dial's hit box wins.
struct PunchHit {
    std::shared_ptr<PunchSocketInterface> socket;
    std::string ip{};
    uint16_t port = 0;
    bool viaRelay = false;
};

using PunchHitBox = AsyncSingleValueBox<PunchHit>;
using PunchOfferBox = AsyncSingleValueBox<SignalEnvelope>;

// An address a sender probes.
struct PunchTarget {
    std::string ip{};
    uint16_t port = 0;
    friend bool operator==(const PunchTarget&, const PunchTarget&) = default;
};

}  // namespace orvane
