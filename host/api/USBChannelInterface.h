#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/common/Bytes.h"
#include "core/wire/USBStreamFraming.h"

namespace orvane {

// A promoted USB channel as its session uses it: the channel reads and
// frames the stream and queues what arrives before the session attaches; the
// session decodes what the frames mean. Any thread may call every member.
class USBChannelInterface {
  public:
    // Called for every frame in arrival order, outside the channel's lock.
    using FrameHandler = std::function<void(USBFrameType type, const Bytes& payload)>;
    // Called once with the reason the channel closed.
    using CloseHandler = std::function<void(const std::string& reason)>;

    virtual ~USBChannelInterface() = default;

    // The device number of the cable-attached device.
    virtual int64_t deviceID() const = 0;

    // Replays the frames queued since promotion to `onFrame` in arrival
    // order, then installs both handlers at a moment the queue is empty. On
    // a closed channel `onClosed` gets "USB 连接已断开" and `onFrame` nothing.
    virtual void attachSessionConsumer(FrameHandler onFrame, CloseHandler onClosed) = 0;

    // Set once the client's hello is verified: the channel then takes media
    // and video frames and larger control frames.
    virtual void setAuthenticated(bool authenticated) = 0;

    // Already framed bytes, behind earlier ones; nothing once closed.
    virtual void sendRaw(Bytes framed) = 0;

    // Closes once and reports `reason` to the attached session.
    virtual void close(const std::string& reason) = 0;
};

}  // namespace orvane
