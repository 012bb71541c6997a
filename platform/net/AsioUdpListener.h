#pragma once

#include <sys/socket.h>

#include <array>
#include <asio.hpp>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "platform/net/ListenerHandlers.h"
#include "platform/net/UdpFlowDemux.h"
#include "platform/net/UdpListener.h"

namespace orvane {

// The listener socket as the flows' way out. sendto() runs on the sender's
// thread under a shared lock, so many flows send at once; closing takes the
// lock exclusively, so no send ever reaches a descriptor number that the
// system has reused.
class SocketDatagramSink final : public UdpDatagramSink {
  public:
    explicit SocketDatagramSink(int fd) : fd_(fd) {}
    std::error_code sendTo(ByteView datagram, const sockaddr_in6& to, const NetEndpoint& toEndpoint) override;
    void close();

  private:
    std::shared_mutex mutex_;
    int fd_;  // guarded by mutex_; -1 once closed
};

// UdpListener on a real socket. One reader on the io strand takes datagrams
// in batches with recvmmsg() and files them with the flow table.
class AsioUdpListener final : public UdpListener, public std::enable_shared_from_this<AsioUdpListener> {
  public:
    static std::expected<std::shared_ptr<UdpListener>, NetError> make(std::shared_ptr<asio::io_context> context,
                                                                      const UdpListenerOptions& options);

    AsioUdpListener(std::shared_ptr<asio::io_context> context, asio::ip::udp::socket socket,
                    const UdpListenerOptions& options);
    ~AsioUdpListener() override;

    void setStateHandler(StateHandler handler) override;
    void setNewFlowHandler(NewFlowHandler handler) override;
    void start(std::shared_ptr<SerialQueue> queue) override;
    void cancel() override;
    uint16_t boundPort() const override { return port_; }

  private:
    static constexpr size_t batchSize = 16;
    // Batches read per wake-up before waiting again, so one busy socket does
    // not hold an io thread for long: 8 x 16 datagrams.
    static constexpr int batchesPerWake = 8;
    static constexpr size_t maxDatagramBytes = 65536;

    void armRead();
    void readReady();
    // Files the datagrams of the last read from pendingNext_ on; false when
    // it stopped at a taken flow with a full inbox, to go on once woken.
    bool filePending();
    // The datagram at `index` was refused by a full, taken `flow`: true when
    // reading pauses until the flow has room.
    bool pauseFor(const std::shared_ptr<DemuxedUdpFlow>& flow, size_t index);
    void fail(const NetError& error);
    void closeSocket(const NetError* error);

    const std::shared_ptr<asio::io_context> context_;  // first: destroyed after the socket
    asio::strand<asio::io_context::executor_type> strand_;
    asio::ip::udp::socket socket_;  // used on the strand only
    const uint16_t port_;
    const std::shared_ptr<SocketDatagramSink> sink_;
    const std::shared_ptr<UdpFlowDemux> demux_;
    ListenerHandlers<UdpFlow> handlers_;

    // Reader state, on the strand only.
    std::vector<uint8_t> buffers_;
    std::array<mmsghdr, batchSize> messages_{};
    std::array<iovec, batchSize> vectors_{};
    std::array<sockaddr_in6, batchSize> names_{};
    // Room for one IPV6_PKTINFO or IP_PKTINFO message per datagram: the
    // interface it arrived on.
    static constexpr size_t controlBytes = 64;
    std::array<std::array<uint8_t, controlBytes>, batchSize> controls_{};
    size_t pendingCount_ = 0;                   // datagrams of the last read
    size_t pendingNext_ = 0;                    // the first not yet filed
    std::shared_ptr<DemuxedUdpFlow> lastFlow_;  // the flow of the last datagram filed
    sockaddr_in6 lastPeer_{};
};

}  // namespace orvane
