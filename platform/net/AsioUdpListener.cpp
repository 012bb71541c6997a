#include "platform/net/AsioUdpListener.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/common/Check.h"
#include "platform/net/ListenAddress.h"

namespace orvane {

namespace {

// The index of the interface a datagram arrived on, from its packet-info
// control message; 0 when there is none.
unsigned arrivalInterface(const msghdr& header) {
    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr;
         message = CMSG_NXTHDR(const_cast<msghdr*>(&header), message)) {
        if (message->cmsg_level == IPPROTO_IPV6 && message->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(message), sizeof info);
            return info.ipi6_ifindex;
        }
        if (message->cmsg_level == IPPROTO_IP && message->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(message), sizeof info);
            return static_cast<unsigned>(info.ipi_ifindex);
        }
    }
    return 0;
}

bool samePeer(const sockaddr_in6& a, const sockaddr_in6& b) {
    return a.sin6_port == b.sin6_port && a.sin6_scope_id == b.sin6_scope_id &&
           std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
}

}  // namespace

std::error_code SocketDatagramSink::sendTo(ByteView datagram, const sockaddr_in6& to, const NetEndpoint&) {
    std::shared_lock guard(mutex_);
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    while (true) {
        const ssize_t sent =
            ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent >= 0) return {};
        if (errno != EINTR) return {errno, std::system_category()};
    }
}

std::error_code SocketDatagramSink::sendBatchTo(std::span<const ByteView> datagrams, const sockaddr_in6& to,
                                                const NetEndpoint& toEndpoint) {
    constexpr size_t slice = 16;
    std::array<iovec, slice> pieces{};
    std::array<mmsghdr, slice> messages{};
    std::shared_lock guard(mutex_);
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    sockaddr_in6 destination = to;
    size_t at = 0;
    while (at < datagrams.size()) {
        const size_t count = std::min(slice, datagrams.size() - at);
        for (size_t i = 0; i < count; ++i) {
            const ByteView datagram = datagrams[at + i];
            pieces[i] = {const_cast<uint8_t*>(datagram.data()), datagram.size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &destination;
            messages[i].msg_hdr.msg_namelen = sizeof destination;
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = ::sendmmsg(fd_, messages.data(), static_cast<unsigned>(count), 0);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return {errno, std::system_category()};
        }
        // A short count means the next datagram was refused: send it alone
        // to learn why, or go on when it goes after all.
        at += static_cast<size_t>(sent);
        if (static_cast<size_t>(sent) < count && at < datagrams.size()) {
            guard.unlock();
            if (auto error = sendTo(datagrams[at], to, toEndpoint)) return error;
            guard.lock();
            if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
            ++at;
        }
    }
    return {};
}

void SocketDatagramSink::close() {
    std::unique_lock guard(mutex_);
    fd_ = -1;
}

std::expected<std::shared_ptr<UdpListener>, NetError> AsioUdpListener::make(std::shared_ptr<NetContext> context,
                                                                            const UdpListenerOptions& options) {
    ORVANE_CHECK(options.maxQueuedDatagramsPerFlow >= 1) << "a flow must hold a datagram";
    asio::ip::udp::socket socket(*context);
    std::error_code error;
    const auto asked = listenAddress(options.bindAddress, error);
    if (error) return std::unexpected(NetError::from("udp address " + options.bindAddress, error));
    // Flows, their table and every send speak IPv6 with IPv4 peers mapped, so
    // an IPv4 address is bound in its mapped form on a dual-stack socket; a
    // plain IPv4 socket would report peers the flows cannot take.
    const auto address =
        asked.is_v4() ? asio::ip::address(asio::ip::make_address_v6(asio::ip::v4_mapped, asked.to_v4())) : asked;
    const asio::ip::udp::endpoint local(address, options.port);
    const std::string where = listenPlace(asked, options.port);
    socket.open(local.protocol(), error);
    if (error) return std::unexpected(NetError::from("udp socket", error));
    if (address.is_v6()) socket.set_option(asio::ip::v6_only(false), error);
    if (!error && options.reuseAddress) socket.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) {
        // Which interface each datagram came in on (IPv4 peers of the
        // dual-stack socket report through IP_PKTINFO).
        const int on = 1;
        if ((address.is_v6() &&
             ::setsockopt(socket.native_handle(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0) ||
            ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
            error = {errno, std::system_category()};
        }
    }
    if (!error && options.trafficClass) {
        // Both: IPv4 peers of the dual-stack socket are marked by IP_TOS.
        const int value = *options.trafficClass;
        if ((address.is_v6() &&
             ::setsockopt(socket.native_handle(), IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value) != 0) ||
            ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_TOS, &value, sizeof value) != 0) {
            error = {errno, std::system_category()};
        }
    }
    // The kernel may clamp the size (net.core.rmem_max); a smaller buffer
    // still works, so that refusal is not an error.
    std::error_code ignored;
    socket.set_option(asio::socket_base::receive_buffer_size(options.receiveBufferBytes), ignored);
    if (!error) socket.non_blocking(true, error);
    if (error) return std::unexpected(NetError::from("udp options " + where, error));
    socket.bind(local, error);
    if (error) return std::unexpected(NetError::from("bind udp " + where, error));
    return std::make_shared<AsioUdpListener>(std::move(context), std::move(socket), options);
}

AsioUdpListener::AsioUdpListener(std::shared_ptr<NetContext> context, asio::ip::udp::socket socket,
                                 const UdpListenerOptions& options)
    : context_(std::move(context)),
      strand_(asio::make_strand(*context_)),
      socket_(std::move(socket)),
      port_(socket_.local_endpoint().port()),
      sink_(std::make_shared<SocketDatagramSink>(socket_.native_handle())),
      demux_(
          std::make_shared<UdpFlowDemux>(UdpFlowLimits{.maxUntakenFlows = options.maxUntakenFlows,
                                                       .maxQueuedDatagramsPerFlow = options.maxQueuedDatagramsPerFlow,
                                                       .maxQueuedBytesPerFlow = options.maxQueuedBytesPerFlow},
                                         sink_)),
      buffers_(batchSize * maxDatagramBytes) {
    for (size_t i = 0; i < batchSize; ++i) {
        vectors_[i] = {buffers_.data() + i * maxDatagramBytes, maxDatagramBytes};
        messages_[i].msg_hdr.msg_iov = &vectors_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
    }
}

AsioUdpListener::~AsioUdpListener() {
    sink_->close();
    demux_->close(nullptr);
    // The last owner may let go on any thread, while the context shuts down.
    context_->serialised([this] {
        std::error_code ignored;
        socket_.close(ignored);
    });
}

void AsioUdpListener::setStateHandler(StateHandler handler) { handlers_.setStateHandler(std::move(handler)); }

void AsioUdpListener::setNewFlowHandler(NewFlowHandler handler) { handlers_.setItemHandler(std::move(handler)); }

void AsioUdpListener::start(std::shared_ptr<SerialQueue> queue) {
    if (!handlers_.start(std::move(queue))) return;
    context_->post(strand_, [self = shared_from_this()] { self->armRead(); });
}

void AsioUdpListener::cancel() {
    handlers_.cancel();
    context_->postOrRun(strand_, [self = shared_from_this()] { self->closeSocket(nullptr); });
}

void AsioUdpListener::armRead() {
    if (!socket_.is_open()) return;
    socket_.async_wait(asio::socket_base::wait_read,
                       asio::bind_executor(strand_, [self = shared_from_this()](std::error_code error) {
                           if (error == asio::error::operation_aborted || !self->socket_.is_open()) return;
                           if (error) return self->fail(NetError::from("udp wait", error));
                           self->readReady();
                       }));
}

void AsioUdpListener::readReady() {
    if (!filePending()) return;
    for (int batch = 0; batch < batchesPerWake; ++batch) {
        for (size_t i = 0; i < batchSize; ++i) {
            messages_[i].msg_hdr.msg_name = &names_[i];
            messages_[i].msg_hdr.msg_namelen = sizeof names_[i];
            messages_[i].msg_hdr.msg_flags = 0;
            messages_[i].msg_hdr.msg_control = controls_[i].data();
            messages_[i].msg_hdr.msg_controllen = controlBytes;
        }
        const int count = ::recvmmsg(socket_.native_handle(), messages_.data(), batchSize, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // An ICMP report about an earlier send, or a signal: the socket
            // itself is still good.
            if (errno == EINTR || errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
            return fail(NetError::from("udp receive", {errno, std::system_category()}));
        }
        pendingCount_ = static_cast<size_t>(count);
        pendingNext_ = 0;
        if (!filePending()) return;
        if (pendingCount_ < batchSize) break;
    }
    lastFlow_ = nullptr;
    armRead();
}

bool AsioUdpListener::filePending() {
    for (; pendingNext_ < pendingCount_; ++pendingNext_) {
        const size_t i = pendingNext_;
        const msghdr& header = messages_[i].msg_hdr;
        // A truncated datagram is not the datagram that was sent.
        if ((header.msg_flags & MSG_TRUNC) != 0 || header.msg_namelen != sizeof(sockaddr_in6)) continue;
        const ByteView datagram(buffers_.data() + i * maxDatagramBytes, messages_[i].msg_len);
        const unsigned arrivedOn = arrivalInterface(header);
        // A burst mostly comes from one peer: its flow is kept from datagram
        // to datagram, so the table is looked up when the peer changes.
        if (lastFlow_ && samePeer(names_[i], lastPeer_)) {
            lastFlow_->noteArrivalInterface(arrivedOn);
            const auto enqueued = lastFlow_->enqueue(datagram);
            if (enqueued == DemuxedUdpFlow::Enqueued::queued) continue;
            if (enqueued == DemuxedUdpFlow::Enqueued::full) {
                if (pauseFor(lastFlow_, i)) return false;
                continue;
            }
        }
        auto ingested = demux_->ingest(names_[i], datagram);
        if (ingested.flow) ingested.flow->noteArrivalInterface(arrivedOn);
        lastFlow_ = ingested.flow;
        lastPeer_ = names_[i];
        if (ingested.isNew) handlers_.announce(ingested.flow);
        if (ingested.enqueued == DemuxedUdpFlow::Enqueued::full && pauseFor(ingested.flow, i)) return false;
    }
    return true;
}

bool AsioUdpListener::pauseFor(const std::shared_ptr<DemuxedUdpFlow>& flow, size_t index) {
    const size_t bytes = messages_[index].msg_len;
    const bool waiting = flow->waitForRoom(bytes, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->context_->post(self->strand_, [self] {
            if (self->socket_.is_open()) self->readReady();
        });
    });
    // Woken, the reader files this datagram again.
    if (waiting) return true;
    // Room appeared meanwhile: one more try; a flow that refuses again drops it.
    if (flow->enqueue(ByteView(buffers_.data() + index * maxDatagramBytes, bytes)) ==
        DemuxedUdpFlow::Enqueued::cancelled) {
        // Cancelled: its peer is a stranger again.
        auto ingested = demux_->ingest(names_[index], ByteView(buffers_.data() + index * maxDatagramBytes, bytes));
        lastFlow_ = ingested.flow;
        if (ingested.isNew) handlers_.announce(std::move(ingested.flow));
    }
    return false;
}

void AsioUdpListener::fail(const NetError& error) {
    handlers_.report(NetState::failed(error));
    closeSocket(&error);
}

void AsioUdpListener::closeSocket(const NetError* error) {
    sink_->close();
    std::error_code ignored;
    socket_.close(ignored);
    demux_->close(error);
}

}  // namespace orvane
