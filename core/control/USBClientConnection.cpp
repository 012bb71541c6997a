#include "core/control/USBClientConnection.h"

#include <utility>

#include "core/control/USBControlFraming.h"
#include "core/crypto/SecureRandom.h"

namespace orvane {

namespace {

WireError transportError(const NetError& error) {
    return {.domain = "posix", .code = error.code.value(), .description = error.description};
}

}  // namespace

std::shared_ptr<USBClientConnection> USBClientConnection::create(Runtime& runtime,
                                                                 std::shared_ptr<StreamConnection> connection) {
    return create(runtime, std::move(connection), Params{});
}

std::shared_ptr<USBClientConnection> USBClientConnection::create(Runtime& runtime,
                                                                 std::shared_ptr<StreamConnection> connection,
                                                                 Params params) {
    return std::make_shared<USBClientConnection>(Passkey{}, runtime, std::move(connection), params);
}

USBClientConnection::USBClientConnection(Passkey, Runtime& runtime, std::shared_ptr<StreamConnection> connection,
                                         Params params)
    : runtime_(runtime),
      id_(randomUUIDString()),
      connection_(std::move(connection)),
      ioQueue_(runtime.makeQueue("com.orvane.usb.client.io")),
      params_(params) {}

void USBClientConnection::start(ChunkHandler onChunk, CloseHandler onClosed) {
    {
        std::lock_guard guard(lock_);
        chunkHandler_ = std::move(onChunk);
        closeHandler_ = std::move(onClosed);
    }
    connection_->setStateHandler([weak = weak_from_this()](const NetState& state) {
        if (auto self = weak.lock()) self->stateChanged(state);
    });
    connection_->start(ioQueue_);
}

void USBClientConnection::stateChanged(const NetState& state) {
    if (state.isFailed()) return finish(state.error);
    receiveNext();
}

void USBClientConnection::receiveNext() {
    {
        std::lock_guard guard(lock_);
        if (isClosed_) return;
    }
    connection_->receive(
        1, params_.readChunkBytes,
        [weak = weak_from_this()](Bytes content, bool isComplete, const std::optional<NetError>& error) {
            if (auto self = weak.lock()) self->received(std::move(content), isComplete, error);
        });
}

void USBClientConnection::received(Bytes content, bool isComplete, const std::optional<NetError>& error) {
    if (!content.empty()) {
        std::unique_lock guard(lock_);
        if (!isClosed_) {
            if (chunkHandler_) {
                auto handler = chunkHandler_;
                guard.unlock();
                handler(content);
            } else {
                pendingBuffer_.insert(pendingBuffer_.end(), content.begin(), content.end());
            }
        }
    }
    if (error) return finish(error);
    if (isComplete) return finish(std::nullopt);
    receiveNext();
}

void USBClientConnection::finish(std::optional<NetError> error) {
    CloseHandler notify;
    {
        std::lock_guard guard(lock_);
        isClosed_ = true;
        pendingCloseError_ = error;
        if (!didCloseNotify_) {
            didCloseNotify_ = true;
            notify = std::exchange(closeHandler_, nullptr);
            chunkHandler_ = nullptr;
        }
    }
    connection_->cancel();
    if (notify) notify(error);
}

void USBClientConnection::handoffConsumer(Bytes initialUnreadData, ChunkHandler onChunk, CloseHandler onClosed) {
    ioQueue_->async([weak = weak_from_this(), chunk = std::move(initialUnreadData), onChunk = std::move(onChunk),
                     onClosed = std::move(onClosed)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        bool closed = false;
        std::optional<NetError> closeError;
        {
            std::lock_guard guard(self->lock_);
            chunk.insert(chunk.end(), self->pendingBuffer_.begin(), self->pendingBuffer_.end());
            self->pendingBuffer_.clear();
            self->chunkHandler_ = onChunk;
            self->closeHandler_ = onClosed;
            closed = self->isClosed_;
            closeError = self->pendingCloseError_;
        }
        if (!chunk.empty() && onChunk) onChunk(chunk);
        if (closed && onClosed) onClosed(closeError);
    });
}

void USBClientConnection::sendFrame(USBFrameType type, ByteView payload, SendCompletion completion) {
    sendRaw(USBStreamFraming::encode(type, payload), std::move(completion));
}

void USBClientConnection::sendRaw(Bytes framed, SendCompletion completion) {
    {
        std::lock_guard guard(lock_);
        if (isClosed_) return failClosed(completion);
    }
    sendChecked(std::move(framed), std::move(completion));
}

void USBClientConnection::sendChecked(Bytes framed, SendCompletion completion) {
    if (!completion) return connection_->send(std::move(framed), nullptr);
    connection_->send(std::move(framed), [completion = std::move(completion)](const std::optional<NetError>& error) {
        completion(error ? std::optional(transportError(*error)) : std::nullopt);
    });
}

void USBClientConnection::failClosed(const SendCompletion& completion) {
    if (completion) completion(USBStreamFraming::connectionClosedError());
}

bool USBClientConnection::markClosed() {
    std::lock_guard guard(lock_);
    if (isClosed_) return false;
    isClosed_ = true;
    chunkHandler_ = nullptr;
    closeHandler_ = nullptr;
    return true;
}

void USBClientConnection::close(bool flushControlStopFirst) {
    if (!markClosed()) return;
    if (!flushControlStopFirst) return connection_->cancel();
    auto frame = USBControlFraming::encodeControl(ControlMessage::StopStream{});
    if (!frame) return connection_->cancel();
    // The host stops streaming at once instead of noticing the end later.
    ioQueue_->async([connection = connection_, frame = std::move(*frame)]() mutable {
        connection->send(std::move(frame), [connection](const std::optional<NetError>&) { connection->cancel(); });
    });
    ioQueue_->asyncAfter(params_.flushCancelAfter, [connection = connection_] { connection->cancel(); });
}

void USBClientConnection::flushStopSynchronouslyOnTerminate() {
    if (!markClosed()) return;
    auto frame = USBControlFraming::encodeControl(ControlMessage::StopStream{});
    if (frame) {
        auto written = runtime_.makeSignal();
        connection_->send(std::move(*frame), [written](const std::optional<NetError>&) { written->notify(); });
        (void)written->waitFor(params_.terminateFlushLimit);
    }
    connection_->cancel();
}

}  // namespace orvane
