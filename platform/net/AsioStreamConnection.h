#pragma once

#include <asio.hpp>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/HandlerQueue.h"
#include "platform/net/NetContext.h"
#include "platform/net/StreamConnection.h"

namespace orvane {

// StreamConnection on a connected stream socket: TCP, or Unix-domain for the
// USB daemon. Socket work runs on the connection's io strand; completions are
// posted to the start queue. A pending completion holds the connection, so it
// outlives every read and write it started.
class AsioStreamConnection final : public StreamConnection, public std::enable_shared_from_this<AsioStreamConnection> {
  public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    // `socket` is connected; its strand must be the one it was made on.
    AsioStreamConnection(std::shared_ptr<NetContext> context, Strand strand, asio::ip::tcp::socket socket);
    // A connected Unix-domain socket; `path` names the peer.
    AsioStreamConnection(std::shared_ptr<NetContext> context, Strand strand,
                         asio::local::stream_protocol::socket socket, std::string path);
    ~AsioStreamConnection() override;

    void setStateHandler(StateHandler handler) override;
    void start(std::shared_ptr<SerialQueue> queue) override;
    void receive(size_t minimumBytes, size_t maximumBytes, ReceiveCompletion completion) override;
    void send(Bytes bytes, SendCompletion completion) override;
    bool sendGathered(Bytes head, Bytes body, SendCompletion completion) override;
    void cancel() override;
    void handOver() override;
    const NetEndpoint& remoteEndpoint() const override { return remote_; }
    std::optional<std::string> pathInterfaceName() const override;

  private:
    struct PendingSend {
        Bytes head;
        Bytes body;
        SendCompletion completion;
        size_t written = 0;  // bytes of head then body already on the socket
    };

    // Writes `send` at once on the caller's thread when nothing is queued and
    // the socket takes all of it, and then hands its completion back to be
    // run or dropped; otherwise queues it for the strand (nothing).
    std::optional<SendCompletion> queueSend(PendingSend send);
    // Writes what the socket takes at once, on the caller's thread, when no
    // send is queued; true when all of `send` went. Under writeMutex_.
    bool writeDirectlyLocked(PendingSend& send);
    void startReceive();
    void writeNext();
    // Reports the first failure of the socket to the state handler.
    void reportFailure(const NetError& error);

    const std::shared_ptr<NetContext> context_;  // first: destroyed after the socket
    Strand strand_;
    asio::generic::stream_protocol::socket socket_;  // used on the strand only
    const NetEndpoint remote_;
    const NetEndpoint local_;  // TCP only: the interface of the path
    HandlerQueue handlers_;
    StateHandler onState_;

    // On the strand only.
    bool started_ = false;
    bool closed_ = false;
    bool failed_ = false;
    std::optional<std::pair<size_t, size_t>> wantedReceive_;  // minimum, maximum
    ReceiveCompletion receiveCompletion_;
    bool receiving_ = false;
    Bytes receiveBuffer_;
    std::deque<PendingSend> sends_;
    bool writing_ = false;
    std::atomic<bool> receiveOutstanding_{false};

    // A send on an idle connection is written on the caller's thread instead
    // of being handed to the strand. The mutex orders those writes with the
    // strand's (which only run while sendsInFlight_ > 0) and with the close.
    std::mutex writeMutex_;
    bool writableDirectly_ = false;  // started, not cancelled; guarded by writeMutex_
    bool cancelled_ = false;         // guarded by writeMutex_
    size_t sendsInFlight_ = 0;       // queued for or being written by the strand; guarded by writeMutex_
};

}  // namespace orvane
