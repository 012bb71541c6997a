#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/net/HandlerQueue.h"
#include "platform/net/StreamConnection.h"

namespace orvane {

// The shared pipe of one in-memory connection (both directions).
struct InMemoryStreamPipe;

// The far end of an in-memory connection, held by a test: it writes what the
// near end receives and reads what the near end sends. Any thread.
class InMemoryStreamPeer {
  public:
    explicit InMemoryStreamPeer(std::shared_ptr<InMemoryStreamPipe> pipe) : pipe_(std::move(pipe)) {}

    // Bytes for the near end's receives.
    void send(ByteView bytes);
    // The near end's receives see the end of the stream after what was sent.
    void closeSending();
    // The near end reports `failed` and its pending receive fails.
    void fail(const NetError& error);

    // Everything the near end has sent so far.
    Bytes received() const;
    // Whether the near end cancelled the connection.
    bool isCancelled() const;

  private:
    std::shared_ptr<InMemoryStreamPipe> pipe_;
};

// The near end, a StreamConnection like a real accepted one.
class InMemoryStreamConnection final : public StreamConnection,
                                       public std::enable_shared_from_this<InMemoryStreamConnection> {
  public:
    InMemoryStreamConnection(std::shared_ptr<InMemoryStreamPipe> pipe, NetEndpoint remote,
                             std::optional<std::string> interfaceName);

    // A connected pair: the near end (idle until started) and its peer.
    static std::pair<std::shared_ptr<InMemoryStreamConnection>, std::shared_ptr<InMemoryStreamPeer>> makePair(
        NetEndpoint remote, std::optional<std::string> interfaceName = std::nullopt);

    void setStateHandler(StateHandler handler) override;
    void start(std::shared_ptr<SerialQueue> queue) override;
    void receive(size_t minimumBytes, size_t maximumBytes, ReceiveCompletion completion) override;
    void send(Bytes bytes, SendCompletion completion) override;
    bool sendGathered(Bytes head, Bytes body, SendCompletion completion) override;
    void cancel() override;
    void handOver() override;
    const NetEndpoint& remoteEndpoint() const override { return remote_; }
    std::optional<std::string> pathInterfaceName() const override { return interfaceName_; }

    // The peer's side: new bytes, the end, or a failure arrived.
    void peerChanged();
    void peerFailed(const NetError& error);

  private:
    void serveReceive();

    const std::shared_ptr<InMemoryStreamPipe> pipe_;
    const NetEndpoint remote_;
    const std::optional<std::string> interfaceName_;
    HandlerQueue handlers_;
    StateHandler onState_;

    std::mutex mutex_;
    bool started_ = false;                             // guarded by mutex_
    std::optional<std::pair<size_t, size_t>> wanted_;  // guarded by mutex_
    ReceiveCompletion completion_;                     // guarded by mutex_
    std::vector<SendCompletion> earlySends_;           // guarded by mutex_: sent before start
};

}  // namespace orvane
