#pragma once

#include "core/control/ControlMessage.h"

namespace orvane {

// Which control messages the isolated seat's guest agent may push to the
// client through the host: what the guest originates itself, its focus
// changes and its clipboard. Everything else (a welcome, a session
// replacement, file data, stream errors…) would let a compromised guest speak
// to the client with the host's voice, so it is dropped. The session and the
// server's own forwarding apply the same test.
struct GuestPushFilter {
    static bool isRelayable(const ControlMessage& message) {
        return message.get<ControlMessage::FocusStateChanged>() || message.get<ControlMessage::ClipboardText>() ||
               message.get<ControlMessage::ClipboardImage>();
    }
};

}  // namespace orvane
