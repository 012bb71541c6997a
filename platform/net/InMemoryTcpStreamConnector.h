#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/net/InMemoryStreamConnection.h"
#include "platform/net/TcpStreamConnector.h"

namespace orvane {

// The TcpStreamConnector of tests on virtual time: every connect() waits
// until the test answers it, with a connection whose far end the test keeps
// (accept) or with an error (refuse). Any thread.
class InMemoryTcpStreamConnector final : public TcpStreamConnector {
  public:
    struct Attempt {
        std::string host;
        uint16_t port = 0;
        friend bool operator==(const Attempt&, const Attempt&) = default;
    };

    void connect(std::string host, uint16_t port, std::shared_ptr<SerialQueue> queue, Completion completion) override;

    // Every connect() so far, oldest first.
    std::vector<Attempt> attempts() const;
    size_t waitingCount() const;
    // Answers the oldest waiting attempt with a connection from `remote`
    // (the host's side as the connecting end sees it); nothing when none
    // waits.
    std::shared_ptr<InMemoryStreamPeer> acceptNext(NetEndpoint remote = {"127.0.0.1", 9475});
    // Answers the oldest waiting attempt with `error`; false when none waits.
    bool refuseNext(NetError error);

  private:
    struct Waiting {
        std::shared_ptr<SerialQueue> queue;
        Completion completion;
    };
    std::optional<Waiting> takeOldest();

    mutable std::mutex mutex_;
    std::vector<Attempt> attempts_;  // guarded by mutex_
    std::deque<Waiting> waiting_;    // guarded by mutex_
};

}  // namespace orvane
