#include "platform/net/NetlinkPathMonitor.h"

#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/common/Check.h"
#include "core/common/Log.h"

namespace orvane {

namespace {

const Logger logger{"PathMonitor"};

InterfaceType typeOf(const std::string& name, uint16_t hardwareType) {
    if (hardwareType == ARPHRD_LOOPBACK) return InterfaceType::loopback;
    if (hardwareType != ARPHRD_ETHER) return InterfaceType::other;
    std::error_code ignored;
    const std::filesystem::path device = std::filesystem::path("/sys/class/net") / name;
    if (std::filesystem::exists(device / "wireless", ignored) ||
        std::filesystem::exists(device / "phy80211", ignored)) {
        return InterfaceType::wifi;
    }
    return InterfaceType::wiredEthernet;
}

}  // namespace

NetlinkPathMonitor::NetlinkPathMonitor(std::shared_ptr<NetContext> context)
    : context_(std::move(context)), strand_(asio::make_strand(*context_)), descriptor_(strand_), buffer_(1 << 16) {}

NetlinkPathMonitor::~NetlinkPathMonitor() {
    // The last owner may let go on any thread, while the context shuts down.
    context_->serialised([this] {
        std::error_code ignored;
        descriptor_.close(ignored);
    });
}

void NetlinkPathMonitor::setUpdateHandler(UpdateHandler handler) { onUpdate_ = std::move(handler); }

void NetlinkPathMonitor::start(std::shared_ptr<SerialQueue> queue) {
    ORVANE_CHECK(queue) << "start() needs a queue";
    if (handlers_.isBound()) return;
    handlers_.bind(std::move(queue));
    // Opened here, on the caller's thread, so that the caller's network
    // namespace is the one watched.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        logger.warning("netlink socket: {}; interface changes go unnoticed", std::strerror(errno));
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        logger.warning("netlink bind: {}; interface changes go unnoticed", std::strerror(errno));
        ::close(fd);
        return;
    }
    const bool posted = context_->post(strand_, [self = shared_from_this(), fd] {
        std::error_code error;
        self->descriptor_.assign(fd, error);
        if (error) {
            ::close(fd);
            return;
        }
        self->requestLinkDump();
        self->armRead();
    });
    if (!posted) ::close(fd);
}

void NetlinkPathMonitor::cancel() {
    handlers_.close();
    auto self = shared_from_this();
    context_->postOrRun(strand_, [self] {
        std::error_code ignored;
        self->descriptor_.close(ignored);
    });
    handlers_.releaseOnQueue([self] { self->onUpdate_ = nullptr; });
}

void NetlinkPathMonitor::requestLinkDump() {
    struct {
        nlmsghdr header;
        ifinfomsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++dumpSequence_;
    request.body.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    links_.clear();
    dumpDone_ = false;
    if (::sendto(descriptor_.native_handle(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        logger.warning("netlink link dump: {}", std::strerror(errno));
    }
}

void NetlinkPathMonitor::armRead() {
    if (!descriptor_.is_open()) return;
    descriptor_.async_wait(asio::posix::descriptor_base::wait_read,
                           asio::bind_executor(strand_, [self = shared_from_this()](std::error_code error) {
                               if (error || !self->descriptor_.is_open()) return;
                               self->readReady();
                           }));
}

void NetlinkPathMonitor::readReady() {
    bool changed = false;
    while (true) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t length = ::recvfrom(descriptor_.native_handle(), buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (length < 0) {
            if (errno == EINTR) continue;
            // The kernel dropped notifications for us: start over from a dump.
            if (errno == ENOBUFS) {
                requestLinkDump();
                continue;
            }
            break;
        }
        // Only the kernel speaks on this socket; anything else is ignored.
        if (sender.nl_pid != 0) continue;
        changed = apply(buffer_.data(), static_cast<size_t>(length)) || changed;
    }
    if (changed && dumpDone_) {
        handlers_.post([self = shared_from_this(), path = currentPath()] {
            if (self->onUpdate_) self->onUpdate_(path);
        });
    }
    armRead();
}

// NLMSG_OK compares the header's unsigned length with the signed remainder the
// macros need (NLMSG_NEXT may take it below zero); clang warns inside the macro
// where GCC does not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
bool NetlinkPathMonitor::apply(const uint8_t* data, size_t length) {
    bool changed = false;
    int remaining = static_cast<int>(length);
    for (auto* header = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        switch (header->nlmsg_type) {
            case NLMSG_DONE:
            case NLMSG_ERROR:
                if (header->nlmsg_seq == dumpSequence_ && !dumpDone_) {
                    dumpDone_ = true;
                    changed = true;
                }
                break;
            case RTM_NEWLINK:
            case RTM_DELLINK: {
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) break;
                const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
                const auto index = static_cast<uint32_t>(info->ifi_index);
                changed = true;
                if (header->nlmsg_type == RTM_DELLINK) {
                    links_.erase(index);
                    break;
                }
                Link link{.name = {}, .flags = info->ifi_flags, .hardwareType = info->ifi_type};
                int attributesLength = static_cast<int>(IFLA_PAYLOAD(header));
                for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, attributesLength);
                     attribute = RTA_NEXT(attribute, attributesLength)) {
                    if (attribute->rta_type != IFLA_IFNAME) continue;
                    const auto* name = static_cast<const char*>(RTA_DATA(attribute));
                    link.name.assign(name, strnlen(name, RTA_PAYLOAD(attribute)));
                }
                if (!link.name.empty()) links_[index] = std::move(link);
                break;
            }
            case RTM_NEWADDR:
            case RTM_DELADDR: changed = true; break;
            default: break;
        }
    }
    return changed;
}
#pragma GCC diagnostic pop

NetworkPath NetlinkPathMonitor::currentPath() const {
    std::vector<NetworkInterface> available;
    for (const auto& [index, link] : links_) {
        if ((link.flags & IFF_UP) == 0 || (link.flags & IFF_RUNNING) == 0) continue;
        available.push_back({.name = link.name, .index = index, .type = typeOf(link.name, link.hardwareType)});
    }
    return NetworkPath::from(std::move(available));
}

}  // namespace orvane
