#include "platform/net/InMemoryTcpStreamConnector.h"

namespace orvane {

void InMemoryTcpStreamConnector::connect(std::string host, uint16_t port, std::shared_ptr<SerialQueue> queue,
                                         Completion completion) {
    std::lock_guard guard(mutex_);
    attempts_.push_back({std::move(host), port});
    waiting_.push_back({std::move(queue), std::move(completion)});
}

std::vector<InMemoryTcpStreamConnector::Attempt> InMemoryTcpStreamConnector::attempts() const {
    std::lock_guard guard(mutex_);
    return attempts_;
}

size_t InMemoryTcpStreamConnector::waitingCount() const {
    std::lock_guard guard(mutex_);
    return waiting_.size();
}

std::optional<InMemoryTcpStreamConnector::Waiting> InMemoryTcpStreamConnector::takeOldest() {
    std::lock_guard guard(mutex_);
    if (waiting_.empty()) return std::nullopt;
    auto oldest = std::move(waiting_.front());
    waiting_.pop_front();
    return oldest;
}

std::shared_ptr<InMemoryStreamPeer> InMemoryTcpStreamConnector::acceptNext(NetEndpoint remote) {
    auto waiting = takeOldest();
    if (!waiting) return nullptr;
    auto [connection, peer] = InMemoryStreamConnection::makePair(std::move(remote));
    waiting->queue->async([completion = std::move(waiting->completion), connection = connection]() mutable {
        completion(std::shared_ptr<StreamConnection>(std::move(connection)));
    });
    return peer;
}

bool InMemoryTcpStreamConnector::refuseNext(NetError error) {
    auto waiting = takeOldest();
    if (!waiting) return false;
    waiting->queue->async([completion = std::move(waiting->completion), error = std::move(error)]() mutable {
        completion(std::unexpected(std::move(error)));
    });
    return true;
}

}  // namespace orvane
