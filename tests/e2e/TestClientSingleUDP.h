#pragma once

// The single-UDP half of TestClient, for its own sources only.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/transport/RUDPSession.h"
#include "tests/e2e/TestClient.h"

namespace orvane::e2e {

// What the reliable layer's callbacks and the reading thread share; it owns
// the socket, so a callback that runs late never sends on a reused
// descriptor.
struct SingleUDPLinkState {
    explicit SingleUDPLinkState(int socket);
    ~SingleUDPLinkState();
    SingleUDPLinkState(const SingleUDPLinkState&) = delete;
    SingleUDPLinkState& operator=(const SingleUDPLinkState&) = delete;

    // One payload of the layer in a control datagram with the next sequence.
    void sendPayload(ByteView payload, bool encrypted);

    const int fd;
    std::mutex lock;
    std::optional<PairingCrypto> crypto;           // guarded by lock
    uint32_t txSequence = 0;                       // guarded by lock
    std::deque<std::pair<Bytes, bool>> completed;  // guarded by lock
};

// The socket toward the host's single-UDP entry and the reliable layer on it.
class TestClient::SingleUDPLink {
  public:
    SingleUDPLink(int fd, Runtime& runtime);
    ~SingleUDPLink();

    void setKey(const PairingCrypto& crypto);
    // Queues one message, sealed once the key is known.
    bool send(ByteView message);
    // The next whole message and whether it came sealed; nothing by the deadline.
    std::optional<std::pair<Bytes, bool>> next(std::chrono::steady_clock::time_point deadline);

  private:
    void readDatagrams(std::chrono::milliseconds timeout);
    void ingest(ByteView datagram);

    const std::shared_ptr<SingleUDPLinkState> state_;
    const std::shared_ptr<RUDPSession> rudp_;
};

}  // namespace orvane::e2e
