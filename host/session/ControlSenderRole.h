#pragma once

#include <expected>
#include <string_view>

#include "core/control/ControlMessage.h"

namespace orvane {

// Why sendControl() did not take a message.
enum class ControlSendError {
    encodingFailed,        // the message has no JSON form (a non-finite number)
    tooLargeForTransport,  // over what the single-UDP reliable layer carries
};

std::string_view toString(ControlSendError error);

using ControlSendResult = std::expected<void, ControlSendError>;

// Messages to the client, on whatever transport the session has. It owns
// the order of sending (the control queue) and sealed control; a failed
// send is its own to handle (it closes the session), so callers only learn
// of the refusals they can answer. The control channel implements it.
//
// Any thread unless said otherwise; it never takes the session's state lock
// while a caller holds it, and is never called inside lendState.
class ControlSenderRole {
  public:
    virtual ~ControlSenderRole() = default;

    // The JSON is built on the calling thread, the transport work on the
    // control queue in call order. A send after close is dropped silently.
    virtual ControlSendResult sendControl(const ControlMessage& message) = 0;
    // The same, all on the control queue that the caller already runs on.
    virtual void sendControlImmediately(const ControlMessage& message) = 0;
    // Activation's welcome: queued on the control queue, sent plain, and,
    // when `enableSealedControl`, sealed control switched on in the same task
    // so that no inbound frame is decoded in between.
    virtual void sendWelcomeAndSwitchSealing(ControlMessage welcome, bool enableSealedControl) = 0;
};

}  // namespace orvane
