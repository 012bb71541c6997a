#include "platform/vm/SeatRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "core/common/FileDescriptor.h"

namespace orvane {

namespace {

// Writes all of `size` bytes; false when the peer went.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// A lock on one free slot file, held until the process ends; none when all are taken.
FileDescriptor takeSlot(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    for (int slot = 0; slot < SeatRelay::maxRelays; ++slot) {
        const auto path = folder / ("slot-" + std::to_string(slot));
        FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return file;
    }
    return {};
}

FileDescriptor dialBridge(uint16_t port) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return {};
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return socket;
}

}  // namespace

std::optional<SeatRelay::Arguments> SeatRelay::parse(std::span<const std::string> arguments) {
    if (arguments.size() != 2 || arguments[1].empty()) return std::nullopt;
    const std::string& text = arguments[0];
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return Arguments{.port = static_cast<uint16_t>(value), .slotFolder = arguments[1]};
}

std::vector<std::string> SeatRelay::command(const std::filesystem::path& program, uint16_t port,
                                            const std::filesystem::path& slotFolder) {
    return {program.string(), std::string(switchName), std::to_string(port), slotFolder.string()};
}

int SeatRelay::run(const Arguments& arguments) {
    // Standard error is the guest's connection: nothing of ours goes there.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 2);
        ::close(null);
    }
    const FileDescriptor slot = takeSlot(arguments.slotFolder);
    if (!slot) return 1;
    const FileDescriptor bridge = dialBridge(arguments.port);
    if (!bridge) return 1;
    pollfd ends[2] = {{.fd = 0, .events = POLLIN, .revents = 0}, {.fd = bridge.get(), .events = POLLIN, .revents = 0}};
    const int targets[2] = {bridge.get(), 1};
    char buffer[65536];
    for (;;) {
        if (::poll(ends, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        for (int side = 0; side < 2; ++side) {
            if (ends[side].revents == 0) continue;
            const ssize_t got = ::read(ends[side].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            // Either side's end ends the relay: the other learns it from the close.
            if (got <= 0) return 0;
            if (!writeAll(targets[side], buffer, static_cast<size_t>(got))) return 0;
        }
    }
}

}  // namespace orvane
