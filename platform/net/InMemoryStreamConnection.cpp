#include "platform/net/InMemoryStreamConnection.h"

#include <algorithm>
#include <utility>

#include "core/common/Check.h"

namespace orvane {

struct InMemoryStreamPipe {
    std::mutex mutex;
    Bytes toNear;  // written by the peer, not yet received
    bool ended = false;
    std::optional<NetError> failure;
    Bytes fromNear;  // everything the near end sent
    bool cancelled = false;
    std::weak_ptr<InMemoryStreamConnection> near;
};

void InMemoryStreamPeer::send(ByteView bytes) {
    std::shared_ptr<InMemoryStreamConnection> near;
    {
        std::lock_guard guard(pipe_->mutex);
        if (pipe_->ended || pipe_->cancelled) return;
        pipe_->toNear.insert(pipe_->toNear.end(), bytes.begin(), bytes.end());
        near = pipe_->near.lock();
    }
    if (near) near->peerChanged();
}

void InMemoryStreamPeer::closeSending() {
    std::shared_ptr<InMemoryStreamConnection> near;
    {
        std::lock_guard guard(pipe_->mutex);
        pipe_->ended = true;
        near = pipe_->near.lock();
    }
    if (near) near->peerChanged();
}

void InMemoryStreamPeer::fail(const NetError& error) {
    std::shared_ptr<InMemoryStreamConnection> near;
    {
        std::lock_guard guard(pipe_->mutex);
        pipe_->failure = error;
        near = pipe_->near.lock();
    }
    if (near) near->peerFailed(error);
}

Bytes InMemoryStreamPeer::received() const {
    std::lock_guard guard(pipe_->mutex);
    return pipe_->fromNear;
}

bool InMemoryStreamPeer::isCancelled() const {
    std::lock_guard guard(pipe_->mutex);
    return pipe_->cancelled;
}

InMemoryStreamConnection::InMemoryStreamConnection(std::shared_ptr<InMemoryStreamPipe> pipe, NetEndpoint remote,
                                                   std::optional<std::string> interfaceName)
    : pipe_(std::move(pipe)), remote_(std::move(remote)), interfaceName_(std::move(interfaceName)) {}

std::pair<std::shared_ptr<InMemoryStreamConnection>, std::shared_ptr<InMemoryStreamPeer>>
InMemoryStreamConnection::makePair(NetEndpoint remote, std::optional<std::string> interfaceName) {
    auto pipe = std::make_shared<InMemoryStreamPipe>();
    auto near = std::make_shared<InMemoryStreamConnection>(pipe, std::move(remote), std::move(interfaceName));
    pipe->near = near;
    return {near, std::make_shared<InMemoryStreamPeer>(pipe)};
}

void InMemoryStreamConnection::setStateHandler(StateHandler handler) {
    // The handler's queue reads it without a lock once started.
    ORVANE_DCHECK(!handlers_.isBound()) << "set the state handler before start()";
    onState_ = std::move(handler);
}

void InMemoryStreamConnection::start(std::shared_ptr<SerialQueue> queue) {
    ORVANE_CHECK(queue) << "start() needs a queue";
    std::vector<SendCompletion> earlySends;
    {
        std::lock_guard guard(mutex_);
        if (started_) return;
        started_ = true;
        earlySends.swap(earlySends_);
    }
    handlers_.bind(std::move(queue));
    handlers_.post([self = shared_from_this()] {
        if (self->onState_) self->onState_(NetState::ready());
    });
    for (auto& completion : earlySends) {
        handlers_.post([completion = std::move(completion)] { completion(std::nullopt); });
    }
    serveReceive();
}

void InMemoryStreamConnection::receive(size_t minimumBytes, size_t maximumBytes, ReceiveCompletion completion) {
    ORVANE_CHECK(minimumBytes >= 1 && minimumBytes <= maximumBytes) << "receive wants 1 <= minimum <= maximum";
    if (!handlers_.isOpen()) return;
    {
        std::lock_guard guard(mutex_);
        ORVANE_CHECK(!wanted_) << "one receive at a time";
        wanted_ = {minimumBytes, maximumBytes};
        completion_ = std::move(completion);
    }
    serveReceive();
}

void InMemoryStreamConnection::serveReceive() {
    ReceiveCompletion completion;
    Bytes content;
    bool ended = false;
    std::optional<NetError> failure;
    {
        std::lock_guard guard(mutex_);
        if (!started_ || !wanted_) return;
        std::lock_guard pipeGuard(pipe_->mutex);
        const auto [minimum, maximum] = *wanted_;
        failure = pipe_->failure;
        ended = pipe_->ended;
        if (!failure && !ended && pipe_->toNear.size() < minimum) return;
        const size_t count = std::min(maximum, pipe_->toNear.size());
        content.assign(pipe_->toNear.begin(), pipe_->toNear.begin() + static_cast<std::ptrdiff_t>(count));
        pipe_->toNear.erase(pipe_->toNear.begin(), pipe_->toNear.begin() + static_cast<std::ptrdiff_t>(count));
        // Still more than the reader took: the end is not reached yet.
        ended = ended && pipe_->toNear.empty();
        wanted_.reset();
        completion = std::move(completion_);
        completion_ = nullptr;
    }
    handlers_.post([completion = std::move(completion), content = std::move(content), ended, failure]() mutable {
        if (completion) completion(std::move(content), ended, failure);
    });
}

void InMemoryStreamConnection::send(Bytes bytes, SendCompletion completion) {
    {
        std::lock_guard guard(pipe_->mutex);
        if (pipe_->cancelled) return;
        pipe_->fromNear.insert(pipe_->fromNear.end(), bytes.begin(), bytes.end());
    }
    if (!completion) return;
    {
        std::lock_guard guard(mutex_);
        if (!started_) return earlySends_.push_back(std::move(completion));
    }
    handlers_.post([completion = std::move(completion)] { completion(std::nullopt); });
}

bool InMemoryStreamConnection::sendGathered(Bytes head, Bytes body, SendCompletion completion) {
    head.insert(head.end(), body.begin(), body.end());
    send(std::move(head), std::move(completion));
    return false;
}

void InMemoryStreamConnection::cancel() {
    handlers_.close();
    {
        std::lock_guard guard(pipe_->mutex);
        pipe_->cancelled = true;
    }
    handlers_.releaseOnQueue([self = shared_from_this()] {
        self->onState_ = nullptr;
        std::lock_guard guard(self->mutex_);
        self->completion_ = nullptr;
        self->wanted_.reset();
    });
}

void InMemoryStreamConnection::handOver() {
    handlers_.unbind();
    std::lock_guard guard(mutex_);
    ORVANE_CHECK(!wanted_) << "hand a connection over between receives";
    started_ = false;
    onState_ = nullptr;
}

void InMemoryStreamConnection::peerChanged() { serveReceive(); }

void InMemoryStreamConnection::peerFailed(const NetError& error) {
    handlers_.post([self = shared_from_this(), error] {
        if (self->onState_) self->onState_(NetState::failed(error));
    });
    serveReceive();
}

}  // namespace orvane
