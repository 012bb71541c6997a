#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/reachability/BurstSockets.h"
#include "core/reachability/IPv4PunchUDPSocket.h"

namespace orvane {

BsdBurstSockets::BsdBurstSockets(Adopt adopt) : adopt_(std::move(adopt)) {}

BsdBurstSockets::~BsdBurstSockets() { closeAll(); }

size_t BsdBurstSockets::open(size_t attempts) {
    for (size_t attempt = 0; attempt < attempts; ++attempt) {
        // Linux has no SO_NOSIGPIPE, and a datagram socket raises no SIGPIPE.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            ::close(fd);
            continue;
        }
        fds_.push_back(fd);
    }
    return fds_.size();
}

void BsdBurstSockets::send(size_t index, ByteView datagram, const PunchTarget& to) {
    const auto address = IPv4PunchUDPSocket::makeSockAddr(to.ip, to.port);
    if (!address || index >= fds_.size()) return;
    (void)::sendto(fds_[index], datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&*address),
                   sizeof *address);
}

std::vector<size_t> BsdBurstSockets::poll(std::chrono::milliseconds timeout) {
    std::vector<pollfd> entries;
    entries.reserve(fds_.size());
    for (const int fd : fds_) entries.push_back({fd, POLLIN, 0});
    std::vector<size_t> readable;
    if (::poll(entries.data(), entries.size(), static_cast<int>(timeout.count())) <= 0) return readable;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].revents & POLLIN) readable.push_back(i);
    }
    return readable;
}

std::optional<BurstSockets::Datagram> BsdBurstSockets::receive(size_t index, size_t maxBytes) {
    if (index >= fds_.size()) return std::nullopt;
    Bytes buffer(maxBytes);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t count =
        ::recvfrom(fds_[index], buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (count < 0 || from.sin_family != AF_INET) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    buffer.resize(static_cast<size_t>(count));
    return Datagram{std::move(buffer), text, ntohs(from.sin_port)};
}

void BsdBurstSockets::closeAll() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
}

std::shared_ptr<PunchSocketInterface> BsdBurstSockets::handOver(size_t index) {
    if (index >= fds_.size()) {
        closeAll();
        return nullptr;
    }
    const int winner = fds_[index];
    fds_.erase(fds_.begin() + static_cast<std::ptrdiff_t>(index));
    closeAll();
    return adopt_(winner);
}

}  // namespace orvane
