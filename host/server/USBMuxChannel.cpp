#include "host/server/USBMuxChannel.h"

#include <fmt/format.h>

#include <utility>

#include "core/common/Check.h"
#include "core/control/USBControlFraming.h"

namespace orvane {

std::shared_ptr<USBMuxChannel> USBMuxChannel::create(Runtime& runtime, Options options) {
    return std::make_shared<USBMuxChannel>(Passkey{}, runtime, std::move(options));
}

USBMuxChannel::USBMuxChannel(Passkey, Runtime& runtime, Options options)
    : runtime_(runtime),
      deviceID_(options.deviceID),
      serialNumber_(std::move(options.serialNumber)),
      params_(options.params),
      readQueue_(std::move(options.readQueue)),
      writeQueue_(runtime.makeQueue(fmt::format("com.vardel.orvane.usb.tx.{}", options.deviceID))),
      connection_(std::move(options.connection)),
      onPromotedToSession_(std::move(options.onPromotedToSession)),
      onChannelClosedForWatcher_(std::move(options.onChannelClosedForWatcher)) {
    ORVANE_CHECK(connection_ && readQueue_) << "a channel needs its tunnel and its queue";
}

USBMuxChannel::~USBMuxChannel() { finishClose(takeForClose(), "deinit", deviceID_, this); }

void USBMuxChannel::start(const USBHostBeacon& beacon) {
    if (auto framed = USBControlFraming::encodeBeacon(beacon)) sendRaw(std::move(*framed));
    auto timer = runtime_.makeTimer(writeQueue_);
    timer->setHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->keepaliveTick();
    });
    {
        std::lock_guard guard(lock_);
        if (isClosed_) return;
        keepaliveTimer_ = timer;
    }
    timer->schedule(params_.keepaliveInterval, params_.keepaliveInterval, params_.keepaliveLeeway);
    readQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->readNext();
    });
}

void USBMuxChannel::keepaliveTick() {
    std::shared_ptr<StreamConnection> connection;
    {
        std::lock_guard guard(lock_);
        if (isClosed_ || hasPromoted_) return;
        connection = connection_;
    }
    connection->send(USBStreamFraming::encodeKeepalive(),
                     [weak = weak_from_this()](const std::optional<NetError>& error) {
                         if (auto self = weak.lock()) self->sendCompleted(error, false);
                     });
}

void USBMuxChannel::readNext() {
    std::shared_ptr<StreamConnection> connection;
    {
        std::lock_guard guard(lock_);
        if (isClosed_) return;
        connection = connection_;
    }
    connection->receive(
        1, params_.readChunkBytes,
        [weak = weak_from_this()](Bytes content, bool isComplete, const std::optional<NetError>& error) {
            if (auto self = weak.lock()) self->received(std::move(content), isComplete, error);
        });
}

void USBMuxChannel::received(Bytes content, bool isComplete, const std::optional<NetError>& error) {
    ORVANE_DCHECK(readQueue_->isCurrent());
    if (!content.empty()) {
        if (receiveBuffer_.empty()) {
            receiveBuffer_ = std::move(content);
        } else {
            receiveBuffer_.insert(receiveBuffer_.end(), content.begin(), content.end());
        }
        if (!drainFrames()) return;
    }
    if (error) return close(fmt::format("USB read error (errno {})", error->code.value()));
    if (isComplete) return close("USB peer disconnected");
    readNext();
}

bool USBMuxChannel::drainFrames() {
    const size_t grownTo = receiveBuffer_.size();
    while (true) {
        bool authenticated = false;
        {
            std::lock_guard guard(lock_);
            if (isClosed_) return false;
            authenticated = isAuthenticated_;
        }
        auto next = USBStreamFraming::decodeNext(receiveBuffer_, receiveOffset_, authenticated);
        if (!next) {
            close("USB framing error: " + next.error().description);
            return false;
        }
        if (!*next) break;
        dispatch(std::move(**next));
    }
    // One compaction per read keeps a stream of tiny frames linear.
    receiveBuffer_.erase(receiveBuffer_.begin(), receiveBuffer_.begin() + static_cast<std::ptrdiff_t>(receiveOffset_));
    receiveOffset_ = 0;
    if (receiveBuffer_.empty() && grownTo > params_.bufferShrinkBytes) Bytes().swap(receiveBuffer_);
    return true;
}

void USBMuxChannel::dispatch(USBFrame frame) {
    std::unique_lock guard(lock_);
    if (isClosed_) return;
    if (hasPromoted_) {
        if (sessionFrameHandler_) {
            auto handler = sessionFrameHandler_;
            guard.unlock();
            handler(frame.type, frame.payload);
            return;
        }
        if (pendingSessionFrames_.size() < params_.maxQueuedSessionFrames) {
            pendingSessionFrames_.push_back(std::move(frame));
            return;
        }
        guard.unlock();
        return close(std::string(unexpectedFrameReason));
    }
    switch (frame.type) {
        case USBFrameType::beacon:
        case USBFrameType::keepalive: return;
        case USBFrameType::mediaDatagram:
        case USBFrameType::videoFrame: guard.unlock(); return close(std::string(unexpectedFrameReason));
        case USBFrameType::control: break;
    }
    hasPromoted_ = true;
    auto timer = std::exchange(keepaliveTimer_, nullptr);
    auto promote = std::exchange(onPromotedToSession_, nullptr);
    guard.unlock();
    if (timer) timer->cancel();
    if (!promote) return close(std::string(unexpectedFrameReason));
    promote(shared_from_this(), std::move(frame.payload));
}

void USBMuxChannel::attachSessionConsumer(FrameHandler onFrame, CloseHandler onClosed) {
    std::unique_lock guard(lock_);
    while (true) {
        auto frames = std::exchange(pendingSessionFrames_, {});
        if (isClosed_) {
            guard.unlock();
            if (onClosed) onClosed(std::string(attachAfterCloseReason));
            return;
        }
        if (frames.empty()) break;
        guard.unlock();
        for (const auto& frame : frames) onFrame(frame.type, frame.payload);
        guard.lock();
    }
    sessionFrameHandler_ = std::move(onFrame);
    sessionCloseHandler_ = std::move(onClosed);
}

void USBMuxChannel::setAuthenticated(bool authenticated) {
    std::lock_guard guard(lock_);
    isAuthenticated_ = authenticated;
}

void USBMuxChannel::sendRaw(Bytes framed) {
    if (framed.empty()) return;
    std::shared_ptr<StreamConnection> connection;
    {
        std::lock_guard guard(lock_);
        if (isClosed_) return;
        connection = connection_;
    }
    connection->send(std::move(framed), [weak = weak_from_this()](const std::optional<NetError>& error) {
        if (auto self = weak.lock()) self->sendCompleted(error, false);
    });
}

void USBMuxChannel::sendFrame(USBFrameType type, ByteView payload) { sendRaw(USBStreamFraming::encode(type, payload)); }

void USBMuxChannel::sendVideoFrame(Bytes envelope, bool isKeyframe) {
    std::shared_ptr<StreamConnection> connection;
    {
        std::lock_guard guard(lock_);
        if (isClosed_) return;
        if (pendingVideoFrames_ >= params_.maxPendingVideoFrames && !isKeyframe) return;
        ++pendingVideoFrames_;
        connection = connection_;
    }
    ORVANE_CHECK(envelope.size() <= USBStreamFraming::maxVideoFramePayloadBytes) << "a video frame over 16 MiB";
    Bytes header;
    header.reserve(USBStreamFraming::headerSize);
    header.push_back(rawValue(USBFrameType::videoFrame));
    const auto length = static_cast<uint32_t>(envelope.size());
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<uint8_t>(length >> shift));
    // A frame the socket took at once is written: counting it off here spares
    // the read queue a wake-up for each frame, which cost 50 kB frames a third
    // to a half of their throughput.
    const bool written = connection->sendGathered(std::move(header), std::move(envelope),
                                                  [weak = weak_from_this()](const std::optional<NetError>& error) {
                                                      if (auto self = weak.lock()) self->sendCompleted(error, true);
                                                  });
    if (written) sendCompleted(std::nullopt, true);
}

void USBMuxChannel::sendCompleted(const std::optional<NetError>& error, bool wasVideo) {
    if (wasVideo) {
        std::lock_guard guard(lock_);
        if (pendingVideoFrames_ > 0) --pendingVideoFrames_;
    }
    if (error) close(fmt::format("USB write failed (errno {})", error->code.value()));
}

USBMuxChannel::Taken USBMuxChannel::takeForClose() {
    std::lock_guard guard(lock_);
    Taken taken;
    taken.connection = std::exchange(connection_, nullptr);
    isClosed_ = true;
    taken.timer = std::exchange(keepaliveTimer_, nullptr);
    if (!didNotifyClosed_) {
        didNotifyClosed_ = true;
        taken.sessionClose = std::move(sessionCloseHandler_);
        taken.watcherClose = std::move(onChannelClosedForWatcher_);
    }
    sessionFrameHandler_ = nullptr;
    sessionCloseHandler_ = nullptr;
    onPromotedToSession_ = nullptr;
    onChannelClosedForWatcher_ = nullptr;
    pendingSessionFrames_.clear();
    return taken;
}

void USBMuxChannel::finishClose(Taken taken, const std::string& reason, int64_t deviceID,
                                const USBMuxChannel* channel) {
    if (taken.timer) taken.timer->cancel();
    // Cancelling drops what is still queued; a read or write in flight keeps
    // the connection alive until it returns.
    if (taken.connection) taken.connection->cancel();
    if (taken.sessionClose) taken.sessionClose(reason);
    if (taken.watcherClose) taken.watcherClose(deviceID, channel);
}

void USBMuxChannel::close(const std::string& reason) { finishClose(takeForClose(), reason, deviceID_, this); }

USBMuxChannel::DebugState USBMuxChannel::debugState() const {
    std::lock_guard guard(lock_);
    return {.isClosed = isClosed_,
            .hasPromoted = hasPromoted_,
            .isAuthenticated = isAuthenticated_,
            .pendingVideoFrames = pendingVideoFrames_,
            .queuedSessionFrames = pendingSessionFrames_.size()};
}

}  // namespace orvane
