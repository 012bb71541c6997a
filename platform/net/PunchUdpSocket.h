#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/common/Bytes.h"
#include "platform/net/NetIo.h"
#include "platform/net/SocketError.h"
#include "platform/net/UdpSocket.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The descriptor side of a punch socket, for either address family: it opens
// and binds a UDP socket on the wildcard address (or takes over one the caller
// bound), sends to raw addresses and hands every datagram of the current
// descriptor to one handler on its I/O queue. What the datagrams mean is left
// to the owner (the IPv4 punch socket with its STUN and relay frames, the
// direct IPv6 socket).
//
// Bind and adopt may run again on an open socket: the new descriptor replaces
// the old one, which closes once its last drain is over. Each bind, adopt and
// close draws a generation number when it starts; a bind or adopt whose
// descriptor is ready only after a later one (or a close) has taken effect
// closes its descriptor instead of installing it, so the last call to start
// decides the state. The port is shared with SO_REUSEPORT so that a rebind of
// the same port succeeds while the old descriptor closes; only sockets of the
// same user can share it.
//
// Threads: the handler runs on the I/O queue, one datagram at a time, and
// only for the descriptor installed now. Sends may come from any thread and
// never wait for the receive side.
class PunchUdpSocket final : public std::enable_shared_from_this<PunchUdpSocket> {
  public:
    // The datagram (valid during the call only) and its sender.
    using DatagramHandler = std::function<void(ByteView datagram, const sockaddr_storage& from)>;

    struct BindOptions {
        uint16_t port = 0;  // 0 picks a free one
        // Applied before bind: reusePort (always set by bind), v6Only. The rest
        // applies to bound and adopted descriptors alike.
        UdpSocketOptions socket{};
    };

    // `family` is AF_INET or AF_INET6; `errorDomain` names the owner in errors.
    // The NetIo must outlive the socket.
    static std::shared_ptr<PunchUdpSocket> make(NetIo& io, std::shared_ptr<SerialQueue> ioQueue, int family,
                                                std::string errorDomain);
    ~PunchUdpSocket();

    PunchUdpSocket(const PunchUdpSocket&) = delete;
    PunchUdpSocket& operator=(const PunchUdpSocket&) = delete;

    const std::shared_ptr<SerialQueue>& ioQueue() const { return ioQueue_; }
    uint16_t boundPort() const;
    UdpBufferSizes actualBufferSizes() const;
    // True after close() until the next bind or adopt; false before the first.
    bool isClosed() const;

    // Takes effect for the next datagram.
    void setOnDatagram(DatagramHandler handler);

    // Opens a socket on the wildcard address and starts receiving: errors
    // "socket(AF_INET) failed: <errno>" and "bind(0.0.0.0:<port>) failed:
    // <errno>" (IPv6: "socket(AF_INET6) …", "bind([::]:<port>) …"). A refused
    // bind leaves the object as it was and no descriptor open.
    std::expected<void, SocketError> bind(const BindOptions& options);
    // Takes over a descriptor the caller created and bound; closed by this
    // object from now on, also when adopting fails ("Invalid UDP fd", code -1,
    // for a negative one).
    std::expected<void, SocketError> adopt(int existingFD, const UdpSocketOptions& options);

    // True only when the whole datagram went to the kernel. Never blocks; a
    // full send buffer is a false.
    bool sendTo(ByteView data, const sockaddr* to, socklen_t toLength);

    // Idempotent: sends fail from now on, the descriptor closes after the
    // drain running now.
    void close();

    // Runs once, inside the next bind or adopt, between making its descriptor
    // and installing it: where a test starts the call that overtakes it.
    void setBeforeInstallForTesting(std::function<void()> hook);

  private:
    PunchUdpSocket(NetIo& io, std::shared_ptr<SerialQueue> ioQueue, int family, std::string errorDomain);

    std::expected<void, SocketError> install(int fd, const UdpSocketOptions& options);
    void receive(uint64_t generation, ByteView datagram, const sockaddr_storage& from);
    void refreshSnapshot(uint64_t generation);

    NetIo& io_;
    const std::shared_ptr<SerialQueue> ioQueue_;
    const int family_;
    const std::string errorDomain_;

    // Guards everything below up to the send lock.
    mutable std::mutex lock_;
    uint16_t boundPort_ = 0;
    UdpBufferSizes buffers_{};
    bool isClosed_ = false;
    uint64_t generation_ = 0;  // the current descriptor's; a close takes a fresh one
    uint64_t nextGeneration_ = 0;
    std::shared_ptr<const DatagramHandler> handler_ = std::make_shared<DatagramHandler>();
    std::function<void()> beforeInstall_;
    // Bumped on every change the receive path must see; read once per datagram.
    std::atomic<uint64_t> stateVersion_{1};

    // The send path's lock, taken alone; lock_ before it where both are held.
    mutable std::shared_mutex socketLock_;
    std::unique_ptr<UdpSocket> socket_;

    // On the I/O queue only: the receive path's view of the state.
    struct Snapshot {
        uint64_t version = 0;
        bool active = false;
        std::shared_ptr<const DatagramHandler> handler;
    } snapshot_;
};

}  // namespace orvane
