#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/media/CaptureStream.h"
#include "platform/media/CaptureStreamParts.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/runtime/Runtime.h"
#include "platform/vnc/VncClient.h"
#include "platform/x11/FrameScaler.h"

namespace orvane {

// A capture stream of a guest machine's screen, read over RFB from a Unix
// socket. A start connects on a reader thread of its own, which takes every
// update the server sends and copies what it changed into a snapshot of the
// screen; on a timer of the runtime, at the guest's refresh rate capped by
// the minimum frame interval, the stream scales the snapshot (or the
// configured rectangle of it) into pooled buffers of the configured format
// and size, as the X11 capture does. A tick with no update since the last
// frame sends an idle sample instead. The content filter is not read: the
// guest has one screen. No sound, no cursor (the server draws it in).
//
// The stream ends on its own, with didStopWithError, when the connection
// breaks (or stalls, by VncClient's bounds) and a few new ones in a row
// break as well, or when the server cannot be reached again. It needs real time (a ThreadRuntime): the
// reader waits on a socket.
//
// Work runs on the queue "com.orvane.capture.vnc"; frames go to the screen
// output on the output's queue; a tick whose frame the output does not want
// is skipped without a conversion, and a frame for which every pooled buffer
// is still held by the consumer is dropped.
class VncCaptureStream final : public CaptureStream, public std::enable_shared_from_this<VncCaptureStream> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        VncClient::Options connection;
        double refreshRateHz = 60;
        // How long the reader waits for the server at a time; also how late
        // it notices a stop.
        std::chrono::milliseconds readerWait{50};
        // A connection that breaks is replaced this many times in a row; one
        // that lasted steadyConnection starts the count again.
        int reconnectAttempts = 3;
        std::chrono::milliseconds steadyConnection{2'000};
    };

    static std::shared_ptr<VncCaptureStream> create(Parts parts, StreamConfiguration configuration,
                                                    std::weak_ptr<CaptureStreamDelegate> delegate);
    VncCaptureStream(Passkey, Parts parts, StreamConfiguration configuration,
                     std::weak_ptr<CaptureStreamDelegate> delegate);
    ~VncCaptureStream() override;

    std::expected<void, CaptureStreamError> addStreamOutput(std::weak_ptr<CaptureStreamOutput> output,
                                                            StreamOutputType type,
                                                            std::shared_ptr<SerialQueue> queue) override;
    std::expected<void, CaptureStreamError> removeStreamOutput(StreamOutputType type) override;
    void startCapture(std::shared_ptr<SerialQueue> queue, Completion completion) override;
    void stopCapture(std::shared_ptr<SerialQueue> queue, Completion completion) override;
    void updateContentFilter(ContentFilter filter, std::shared_ptr<SerialQueue> queue, Completion completion) override;
    void updateConfiguration(StreamConfiguration configuration, std::shared_ptr<SerialQueue> queue,
                             Completion completion) override;

    std::chrono::nanoseconds frameInterval() const;
    // The connection while running (for input on the same connection); none
    // before it is up and after it ends.
    std::shared_ptr<VncClient> client() const;

  private:
    class Reader;

    void finishStart(std::shared_ptr<SerialQueue> queue, Completion completion, std::string failure);
    std::chrono::nanoseconds frameIntervalLocked() const;
    void startTimerLocked();
    void cancelTimerLocked();
    void stopWithError(CaptureStreamError error);
    void tick();

    Runtime& runtime_;
    const Parts parts_;
    std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::shared_ptr<SerialQueue> queue_;

    mutable std::mutex mutex_;
    StreamConfiguration configuration_;
    CaptureStreamOutputs outputs_;
    CaptureStreamLifecycle lifecycle_;
    bool changed_ = true;  // the configuration changed since the last frame
    std::shared_ptr<TimerSource> frameTimer_;
    std::shared_ptr<Reader> reader_;
    std::unique_ptr<RuntimeThread> readerThread_;

    // Touched only on queue_.
    FrameScaler scaler_;
    std::unique_ptr<PixelBufferPool> pool_;
    bool hasFrame_ = false;
};

}  // namespace orvane
