#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/seat/SeatBridgeFraming.h"
#include "platform/net/InMemoryStreamConnection.h"

namespace orvane::testing {

// The test's end of an in-memory bridge connection: writes envelopes and
// reads back every envelope the other end has sent so far.
struct SeatBridgePeer {
    std::shared_ptr<InMemoryStreamPeer> peer;

    void send(const SeatBridgeEnvelope& envelope) const { peer->send(encodeSeatBridgeFrame(envelope).value()); }
    void sendRaw(ByteView bytes) const { peer->send(bytes); }

    std::vector<SeatBridgeEnvelope> received() const {
        SeatBridgeFrameBuffer buffer;
        buffer.append(peer->received());
        std::vector<SeatBridgeEnvelope> envelopes;
        while (true) {
            auto next = buffer.next(SeatBridgeFraming::authenticatedLimit);
            if (!next || !*next) return envelopes;
            envelopes.push_back(std::move(**next));
        }
    }
    std::vector<std::string> receivedNames() const {
        std::vector<std::string> names;
        for (const auto& envelope : received()) names.emplace_back(envelope.caseName());
        return names;
    }
    bool isClosed() const { return peer->isCancelled(); }
};

}  // namespace orvane::testing
