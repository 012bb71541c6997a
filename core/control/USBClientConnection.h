#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/common/Bytes.h"
#include "core/wire/USBStreamFraming.h"
#include "core/wire/WireError.h"
#include "platform/net/StreamConnection.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The device's end of the USB stream: the client app accepts, on its USB
// port, the connection the host's USB daemon tunnels to it, and reads raw
// chunks and writes USB frames through this.
//
// It decides two things: bytes are never lost or reordered when the consumer
// changes (what arrives while nobody listens is kept and handed to the next
// consumer, behind what the previous one gives back), and the end of the
// stream is told exactly once, also to a consumer that attaches after it. It
// leaves every meaning of the bytes to its consumer.
//
// Threads: the connection runs on "com.orvane.usb.client.io", where chunks
// and the close are delivered; a send on a closed connection fails at once
// on the caller's thread. One lock guards flags, handlers, the pending bytes
// and the stored error; handlers run outside it.
class USBClientConnection : public std::enable_shared_from_this<USBClientConnection> {
    struct Passkey {};

  public:
    // Any thread; received bytes in order.
    using ChunkHandler = std::function<void(const Bytes& chunk)>;
    // The error that ended the stream; nothing for an orderly end.
    using CloseHandler = std::function<void(const std::optional<NetError>& error)>;
    // A transport error, or code -23 "USB connection closed".
    using SendCompletion = std::function<void(const std::optional<WireError>& error)>;

    struct Params {
        size_t readChunkBytes = 262'144;
        // How long an orderly close waits for its stop-stream frame.
        std::chrono::milliseconds flushCancelAfter{160};
        std::chrono::milliseconds terminateFlushLimit{150};
    };

    // `connection` is accepted and idle.
    static std::shared_ptr<USBClientConnection> create(Runtime& runtime, std::shared_ptr<StreamConnection> connection);
    static std::shared_ptr<USBClientConnection> create(Runtime& runtime, std::shared_ptr<StreamConnection> connection,
                                                       Params params);
    USBClientConnection(Passkey, Runtime& runtime, std::shared_ptr<StreamConnection> connection, Params params);

    USBClientConnection(const USBClientConnection&) = delete;
    USBClientConnection& operator=(const USBClientConnection&) = delete;

    // A random UUID, fixed at creation.
    const std::string& id() const { return id_; }

    // Installs the first consumer and starts reading.
    void start(ChunkHandler onChunk, CloseHandler onClosed);
    // Replaces the consumer, on the io queue: it gets `initialUnreadData`,
    // then what arrived meanwhile, then live bytes; and, when the stream has
    // ended, its close with the stored error.
    void handoffConsumer(Bytes initialUnreadData, ChunkHandler onChunk, CloseHandler onClosed);

    void sendFrame(USBFrameType type, ByteView payload, SendCompletion completion = nullptr);
    void sendRaw(Bytes framed, SendCompletion completion = nullptr);

    // Closes without telling the consumer. With `flushControlStopFirst` a
    // `stopStream` control frame goes out first, and the connection is
    // cancelled once it is written, or 160 ms later at the latest.
    void close(bool flushControlStopFirst);
    // close(true) for process termination: waits on the caller's thread until
    // the frame is written or 150 ms have passed. Call it from a runtime
    // thread or a blocking queue's task (the waits of Runtime.h).
    void flushStopSynchronouslyOnTerminate();

  private:
    void stateChanged(const NetState& state);
    void receiveNext();
    void received(Bytes content, bool isComplete, const std::optional<NetError>& error);
    void finish(std::optional<NetError> error);
    // Marks the connection closed; false when it already was.
    bool markClosed();
    void sendChecked(Bytes framed, SendCompletion completion);
    static void failClosed(const SendCompletion& completion);

    Runtime& runtime_;
    const std::string id_;
    const std::shared_ptr<StreamConnection> connection_;
    const std::shared_ptr<SerialQueue> ioQueue_;
    const Params params_;

    std::mutex lock_;
    Bytes pendingBuffer_;
    bool isClosed_ = false;
    bool didCloseNotify_ = false;
    ChunkHandler chunkHandler_;
    CloseHandler closeHandler_;
    std::optional<NetError> pendingCloseError_;
};

}  // namespace orvane
