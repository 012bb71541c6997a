#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/common/Bytes.h"
#include "core/control/USBHostBeacon.h"
#include "core/wire/USBStreamFraming.h"
#include "host/api/USBChannelInterface.h"
#include "platform/net/StreamConnection.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The host's end of one stream that the USB daemon tunnels to the client app
// on a cable-attached device. Before a session exists it introduces the host
// with a beacon and keeps the stream alive; the client's first control frame
// promotes it, and from then on it is that session's transport: it delivers
// every frame in arrival order, queues the frames that arrive before the
// session attaches (at most 64), and holds video back when the device reads
// slowly (at most two delta frames queued; key frames always go).
//
// It decides nothing about what frames mean beyond promotion; the session
// decodes control and media. Every I/O or framing failure closes it; close
// reports one reason, once, to the session and to the watcher.
//
// Threads: the connection runs on `readQueue`, where frames, the promotion
// callback and send failures are handled; the keep-alive timer runs on its
// own write queue. Writes go through the connection, which keeps their order
// and keeps itself alive while a write or read is outstanding. One lock
// guards the flags, the handlers and the frame queue; it is never held while
// a callback runs or the connection is called. Any thread may send or close.
class USBMuxChannel final : public USBChannelInterface, public std::enable_shared_from_this<USBMuxChannel> {
    struct Passkey {};

  public:
    using FrameHandler = USBChannelInterface::FrameHandler;
    using CloseHandler = USBChannelInterface::CloseHandler;
    // One shot: the channel and the payload of the first control frame, on
    // the read queue.
    using PromotionHandler = std::function<void(std::shared_ptr<USBMuxChannel> channel, Bytes controlPayload)>;
    // Whatever closed it, once; on the thread that closed it.
    using WatcherCloseHandler = std::function<void(int64_t deviceID, const USBMuxChannel* channel)>;

    struct Params {
        // Sent while no session speaks, so the device app sees a live host.
        std::chrono::milliseconds keepaliveInterval{3000};
        std::chrono::milliseconds keepaliveLeeway{250};
        size_t readChunkBytes = 262'144;
        size_t maxQueuedSessionFrames = 64;
        // More than this many delta frames waiting to be written: the next
        // one is dropped.
        int maxPendingVideoFrames = 2;
        // A receive buffer that grew past this is dropped once empty, so a
        // burst does not pin a large allocation.
        size_t bufferShrinkBytes = 1'048'576;
    };

    struct Options {
        int64_t deviceID = 0;
        std::string serialNumber{};
        // Connected and already started on `readQueue` (the watcher read
        // the daemon's reply on it).
        std::shared_ptr<StreamConnection> connection{};
        std::shared_ptr<SerialQueue> readQueue{};
        PromotionHandler onPromotedToSession{};
        WatcherCloseHandler onChannelClosedForWatcher{};
        Params params{};
    };

    static constexpr std::string_view attachAfterCloseReason = "USB 连接已断开";
    static constexpr std::string_view unexpectedFrameReason = "Unexpected USB frame prior to handshake";

    static std::shared_ptr<USBMuxChannel> create(Runtime& runtime, Options options);
    USBMuxChannel(Passkey, Runtime& runtime, Options options);
    ~USBMuxChannel();

    USBMuxChannel(const USBMuxChannel&) = delete;
    USBMuxChannel& operator=(const USBMuxChannel&) = delete;

    int64_t deviceID() const override { return deviceID_; }
    const std::string& serialNumber() const { return serialNumber_; }

    // Sends the beacon, arms the keep-alive and starts reading. Once.
    void start(const USBHostBeacon& beacon);

    // Replays the queued frames to `onFrame` in arrival order, then installs
    // both handlers at a moment the queue is empty. On a closed channel
    // `onClosed` gets "USB 连接已断开" and `onFrame` nothing.
    void attachSessionConsumer(FrameHandler onFrame, CloseHandler onClosed) override;

    // Set by the session once the client's hello is verified: the decoder
    // then takes media and video frames and larger control frames.
    void setAuthenticated(bool authenticated) override;

    // Already framed bytes; nothing once closed.
    void sendRaw(Bytes framed) override;
    void sendFrame(USBFrameType type, ByteView payload);
    // One encoded USBVideoFrameEnvelope as a `videoFrame` frame: the 5-byte
    // header and the envelope leave in one gather write, the envelope moved,
    // never copied. Dropped when closed, or when it is a delta frame and two
    // frames already wait.
    void sendVideoFrame(Bytes envelope, bool isKeyframe);

    // Idempotent.
    void close(const std::string& reason) override;

    struct DebugState {
        bool isClosed = false;
        bool hasPromoted = false;
        bool isAuthenticated = false;
        int pendingVideoFrames = 0;
        size_t queuedSessionFrames = 0;
    };
    DebugState debugState() const;

  private:
    struct Taken {
        std::shared_ptr<StreamConnection> connection;
        std::shared_ptr<TimerSource> timer;
        CloseHandler sessionClose;
        WatcherCloseHandler watcherClose;
    };

    void readNext();
    void received(Bytes content, bool isComplete, const std::optional<NetError>& error);
    // False when the channel closed while draining.
    bool drainFrames();
    void dispatch(USBFrame frame);
    void keepaliveTick();
    void sendCompleted(const std::optional<NetError>& error, bool wasVideo);
    Taken takeForClose();
    static void finishClose(Taken taken, const std::string& reason, int64_t deviceID, const USBMuxChannel* channel);

    Runtime& runtime_;
    const int64_t deviceID_;
    const std::string serialNumber_;
    const Params params_;
    const std::shared_ptr<SerialQueue> readQueue_;
    const std::shared_ptr<SerialQueue> writeQueue_;

    mutable std::mutex lock_;
    std::shared_ptr<StreamConnection> connection_;  // nullptr once closed
    bool isClosed_ = false;
    bool isAuthenticated_ = false;
    bool hasPromoted_ = false;
    bool didNotifyClosed_ = false;
    int pendingVideoFrames_ = 0;
    std::shared_ptr<TimerSource> keepaliveTimer_;
    FrameHandler sessionFrameHandler_;
    CloseHandler sessionCloseHandler_;
    PromotionHandler onPromotedToSession_;
    WatcherCloseHandler onChannelClosedForWatcher_;
    std::deque<USBFrame> pendingSessionFrames_;

    // On readQueue only.
    Bytes receiveBuffer_;
    size_t receiveOffset_ = 0;
};

}  // namespace orvane
