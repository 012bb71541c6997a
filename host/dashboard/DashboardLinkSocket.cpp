#include "host/dashboard/DashboardLinkSocket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane {

namespace {

std::expected<sockaddr_un, std::string> unixAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return std::unexpected(text + " is too long for a socket's name");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::string failure(std::string_view what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::filesystem::path DashboardLinkSocket::pathFor(const std::filesystem::path& dataFolder, uint16_t port) {
    return dataFolder / ("dashboard-" + std::to_string(port) + ".sock");
}

std::expected<std::unique_ptr<DashboardLinkSocket>, std::string> DashboardLinkSocket::start(
    Runtime& runtime, std::filesystem::path path, std::function<std::string()> issue) {
    const auto address = unixAddress(path);
    if (!address) return std::unexpected(address.error());
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return std::unexpected(failure("cannot make a socket for", path));
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) ::unlink(path.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return std::unexpected(failure("cannot bind", path));
    }
    // The folder is the user's alone already; the socket says so too.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), 4) != 0) {
        ::unlink(path.c_str());
        return std::unexpected(failure("cannot listen on", path));
    }
    auto socket =
        std::make_unique<DashboardLinkSocket>(Passkey{}, std::move(path), std::move(listener), std::move(issue));
    DashboardLinkSocket* self = socket.get();
    socket->thread_ = runtime.startThread("dashboard-link", [self] { self->serve(); });
    return socket;
}

DashboardLinkSocket::DashboardLinkSocket(Passkey, std::filesystem::path path, FileDescriptor listener,
                                         std::function<std::string()> issue)
    : path_(std::move(path)),
      listener_(std::move(listener)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      issue_(std::move(issue)) {}

DashboardLinkSocket::~DashboardLinkSocket() {
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    if (thread_) thread_->join();
    ::unlink(path_.c_str());
}

void DashboardLinkSocket::serve() {
    while (true) {
        pollfd entries[2] = {{.fd = listener_.get(), .events = POLLIN, .revents = 0},
                             {.fd = wake_.get(), .events = POLLIN, .revents = 0}};
        if (::poll(entries, 2, -1) < 0 && errno != EINTR) return;
        if (entries[1].revents != 0) return;
        FileDescriptor peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!peer) continue;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != ::geteuid()) {
            continue;
        }
        // A few dozen bytes into an empty socket buffer: never blocks.
        const std::string line = issue_() + "\n";
        (void)::send(peer.get(), line.data(), line.size(), MSG_NOSIGNAL);
    }
}

std::expected<std::string, std::string> DashboardLinkSocket::ask(const std::filesystem::path& path,
                                                                 std::chrono::milliseconds timeout) {
    const auto address = unixAddress(path);
    if (!address) return std::unexpected(address.error());
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return std::unexpected(failure("no running host with its dashboard at", path));
    }
    std::string line;
    char buffer[256];
    while (line.find('\n') == std::string::npos && line.size() < 1024) {
        pollfd entry{.fd = socket.get(), .events = POLLIN, .revents = 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) break;
        const ssize_t got = ::read(socket.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        line.append(buffer, static_cast<size_t>(got));
    }
    const size_t end = line.find('\n');
    if (end == std::string::npos || end == 0) return std::unexpected("the host at " + path.string() + " gave no link");
    return line.substr(0, end);
}

}  // namespace orvane
