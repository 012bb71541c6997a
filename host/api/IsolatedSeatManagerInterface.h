#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "core/common/Bytes.h"
#include "core/control/ControlMessage.h"
#include "core/control/IsolatedSeatStatus.h"
#include "core/wire/InputEvent.h"
#include "host/api/IsolatedSeatError.h"
#include "platform/desktop/Geometry.h"

namespace orvane {

// The isolated-seat manager as the host server and the sessions use it: two
// callbacks the server installs when the manager is attached, and the ways a
// session reaches the guest machine with its client's input.
class IsolatedSeatManagerInterface {
  public:
    virtual ~IsolatedSeatManagerInterface() = default;

    // Called when the guest agent pushes a control message meant for the client.
    virtual void setOnGuestPushControl(std::function<void(const ControlMessage& message)> callback) = 0;
    // Called when the seat window's capture geometry changes.
    virtual void setOnCaptureGeometryChanged(std::function<void()> callback) = 0;

    // When the guest agent is authenticated and has a TCP or socket-device
    // connection (read under the guest bridge's lock): writes the serialized
    // event as an input envelope from the bridge's queue, without waiting,
    // and answers true. False, with nothing sent, otherwise. Any thread.
    virtual bool sendInputEventToGuest(ByteView serializedEvent) = 0;
    // On the main queue: hands the event to the seat view's input bridge,
    // when there is one.
    virtual void injectIntoSeatView(const InputEvent& event) = 0;
    // On the main queue: releases every button, key and modifier the seat
    // view's input bridge holds, when there is one.
    virtual void releaseSeatViewInputs() = 0;

    // --- The seat's status, on the main queue.
    virtual const IsolatedSeatStatus& status() const = 0;
    virtual void refreshStatus() = 0;
    // Carries out the action; status() then reflects the outcome.
    virtual void performAction(IsolatedSeatAction action) = 0;

    // --- The guest bridge. Any thread unless said.
    // The guest agent authenticated and a TCP or socket-device connection is
    // active (read under the bridge's lock).
    virtual bool isGuestConnected() const = 0;
    // Sends the message to the guest as a pushControl envelope; no answer.
    virtual void pushControlToGuest(const ControlMessage& message) = 0;
    // Sends the message to the guest as a control request with a new request
    // ID. `completion` runs exactly once, from any thread, with the guest's
    // answer, or with nothing: at once when the guest is not connected, and
    // when the timeout passes or the connection goes away. Main queue.
    using GuestAnswer = std::function<void(std::optional<ControlMessage> answer)>;
    virtual void forwardControl(const ControlMessage& message, std::chrono::milliseconds timeout,
                                GuestAnswer completion) = 0;

    // --- A seat stream's capture, on the main queue.
    // Starts the seat for a stream of this size; the completion (main queue)
    // gets the window number to capture, or why the seat cannot run.
    using RunningResult = std::expected<uint32_t, IsolatedSeatError>;
    virtual void ensureRunning(int64_t pixelWidth, int64_t pixelHeight, double scaleFactor,
                               std::function<void(RunningResult result)> completion) = 0;
    // The seat window's number, 0 when there is none.
    virtual uint32_t captureWindowID() const = 0;
    // The part of the seat window to capture, from its top left; none: all of it.
    virtual std::optional<Rect> captureContentSourceRect() const = 0;
};

}  // namespace orvane
