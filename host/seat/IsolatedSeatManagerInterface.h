#pragma once

#include <functional>

#include "core/control/ControlMessage.h"

namespace orvane {

// The isolated-seat manager as the host server uses it: two callbacks the
// server installs when the manager is attached.
class IsolatedSeatManagerInterface {
  public:
    virtual ~IsolatedSeatManagerInterface() = default;

    // Called when the guest agent pushes a control message meant for the client.
    virtual void setOnGuestPushControl(std::function<void(const ControlMessage& message)> callback) = 0;
    // Called when the seat window's capture geometry changes.
    virtual void setOnCaptureGeometryChanged(std::function<void()> callback) = 0;
};

}  // namespace orvane
