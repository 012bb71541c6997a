#pragma once

// The client's side of control messages in tests: the hello the test key
// answers, and the frames and bare JSON each transport carries.

#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "core/control/ControlFraming.h"
#include "core/control/ControlMessage.h"
#include "core/security/PairingCrypto.h"

namespace orvane::testing {

// The client's side of a handshake the stand-in handler commits: the
// test key of TestCrypto.h.
inline ControlMessage helloMessage(std::string deviceName = "iPad Pro") {
    return ControlMessage::Hello{.deviceName = std::move(deviceName), .nonce = Bytes(16, 1)};
}

// The bare JSON of a message, as a USB control frame or a reliable message carries it.
inline Bytes jsonBytes(const ControlMessage& message) {
    const auto json = *message.encode();
    return Bytes(json.begin(), json.end());
}

// Plain frames for a TCP peer.
inline Bytes plainFrame(const ControlMessage& message) { return *ControlFraming::encode(message); }

// Every message in what the host sent, opened with `crypto` when sealed.
inline std::vector<ControlMessage> hostMessages(const Bytes& stream, const PairingCrypto* crypto = nullptr) {
    std::vector<ControlMessage> messages;
    Bytes buffer = stream;
    for (;;) {
        auto next = ControlFraming::decodeNextLenient(
            buffer, {.maxFrameBytes = ControlFraming::defaultMaxFrameBytes, .crypto = crypto, .isHostToClient = true});
        if (!next || !*next) break;
        messages.push_back(**next);
    }
    return messages;
}

}  // namespace orvane::testing
