#include "platform/net/NetlinkDump.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvane {

bool routingNetlinkDump(uint16_t messageType, std::span<const uint8_t> body,
                        const std::function<void(const nlmsghdr*)>& onMessage) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    timeval timeout{.tv_sec = 1, .tv_usec = 0};  // the kernel answers at once; never hang on it
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::vector<uint8_t> request(NLMSG_LENGTH(body.size()));
    auto* header = reinterpret_cast<nlmsghdr*>(request.data());
    header->nlmsg_len = static_cast<uint32_t>(request.size());
    header->nlmsg_type = messageType;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_seq = 1;
    std::memcpy(NLMSG_DATA(header), body.data(), body.size());
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const bool sent =
        ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) >= 0;
    if (sent) {
        std::vector<uint8_t> buffer(1 << 16);
        for (bool done = false; !done;) {
            const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (received < 0 && errno == EINTR) continue;
            if (received <= 0) break;
            int remaining = static_cast<int>(received);
            // NLMSG_OK compares the unsigned length with the signed remainder
            // NLMSG_NEXT needs; clang warns inside the macro where GCC does not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
            for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(message, remaining);
                 message = NLMSG_NEXT(message, remaining)) {
#pragma GCC diagnostic pop
                if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                onMessage(message);
            }
        }
    }
    ::close(fd);
    return sent;
}

}  // namespace orvane
