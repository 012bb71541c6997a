#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/common/FileDescriptor.h"

#include "host/dashboard/DashboardServer.h"
#include "platform/runtime/ThreadRuntime.h"

namespace orvane {
namespace {

// A listening TCP socket on a free loopback port, held for the test.
struct HeldPort {
    HeldPort() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        (void)::listen(fd, 1);
        (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd); }
    int fd;
    uint16_t port = 0;
};

TEST(DashboardServerNetTest, APortInUseIsAFailureNotAShare) {
    ThreadRuntime runtime;
    HeldPort held;
    auto started = DashboardServer::start(runtime, nullptr, std::make_shared<DashboardFeed>(), {.port = held.port});
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find(std::to_string(held.port)), std::string::npos);
}

// A client connection on loopback with bounded waits.
struct Client {
    explicit Client(uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{.tv_sec = 2, .tv_usec = 0};
        (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                error = errno;
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }
    // Everything until the peer closes or `within` passes.
    std::string receive(std::chrono::milliseconds within) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + within;
        char buffer[4096];
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd entry{.fd = fd.get(), .events = POLLIN, .revents = 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }
    // The peer has closed: after what it sent, a read sees the end (or a reset).
    bool closedByPeer() {
        char buffer[4096];
        while (true) {
            const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) continue;
            return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    FileDescriptor fd;
    bool connected = false;
    int error = 0;  // of the last failed send
};

std::string request(uint16_t port, std::string_view path, const std::string& cookie = "") {
    Client client(port);
    std::string text = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!cookie.empty()) text += "Cookie: " + cookie + "\r\n";
    client.send(text + "\r\n");
    return client.receive(std::chrono::seconds(3));
}

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The session cookie ("orvane_dashboard=…") a login answer sets; empty
// when the login is refused.
std::string loginWith(uint16_t port, const std::string& url) {
    const std::string answer = request(port, url.substr(url.find("/login")));
    const size_t at = answer.find("Set-Cookie: ");
    if (at == std::string::npos) return "";
    const size_t start = at + 12;
    return answer.substr(start, answer.find(';', start) - start);
}

std::string login(DashboardServer& server) { return loginWith(server.port(), server.issueLoginURL()); }

struct Served {
    ThreadRuntime runtime;
    std::unique_ptr<DashboardServer> server;
    explicit Served(DashboardServer::Options options) {
        auto started = DashboardServer::start(runtime, nullptr, std::make_shared<DashboardFeed>(), std::move(options));
        if (started) server = std::move(*started);
    }
};

TEST(DashboardServerNetTest, ALoginLinkWorksOnceAndEachLoginHasItsOwnCookie) {
    Served served({.port = 0, .maxSessions = 2});
    ASSERT_TRUE(served.server);
    const uint16_t port = served.server->port();
    const std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/login?token=";
    const std::string link = served.server->issueLoginURL();
    ASSERT_TRUE(link.starts_with(prefix));
    const std::string token = link.substr(prefix.size());
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

    const std::string first = loginWith(port, link);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(statusLine(request(port, link.substr(link.find("/login")))), "HTTP/1.1 403 Forbidden");
    const std::string second = login(*served.server);
    EXPECT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(statusLine(request(port, "/api/state", first)), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusLine(request(port, "/api/state", second)), "HTTP/1.1 200 OK");
    // A third login ends the oldest session.
    EXPECT_FALSE(login(*served.server).empty());
    EXPECT_EQ(statusLine(request(port, "/api/state", first)), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(statusLine(request(port, "/login?token=" + std::string(64, '0'))), "HTTP/1.1 403 Forbidden");
    served.server->stop();
    served.server->stop();
}

TEST(DashboardServerNetTest, AStaleLoginLinkAndOneBeyondTheLimitAreRefused) {
    Served stale({.port = 0, .loginLinkLifetime = std::chrono::seconds(0)});
    ASSERT_TRUE(stale.server);
    EXPECT_TRUE(login(*stale.server).empty());

    Served crowded({.port = 0, .maxLoginLinks = 2});
    ASSERT_TRUE(crowded.server);
    const std::string oldest = crowded.server->issueLoginURL();
    const std::string middle = crowded.server->issueLoginURL();
    const std::string newest = crowded.server->issueLoginURL();
    EXPECT_TRUE(loginWith(crowded.server->port(), oldest).empty());
    EXPECT_FALSE(loginWith(crowded.server->port(), newest).empty());
    EXPECT_FALSE(loginWith(crowded.server->port(), middle).empty());
}

// Connections that hold the server's workers, each a table row: the honest
// request is answered while they are open, and the server lets go of them.
TEST(DashboardServerNetTest, ConnectionsThatHoldWorkersLeaveRoomForAnHonestRequest) {
    Served served({.port = 0, .ioTimeout = std::chrono::seconds(2), .headDeadline = std::chrono::milliseconds(1500)});
    ASSERT_TRUE(served.server);
    const uint16_t port = served.server->port();
    const std::string cookie = login(*served.server);
    ASSERT_FALSE(cookie.empty());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

    struct Row {
        const char* name;
        std::string opening;  // what each connection sends first
        std::string drip;     // what it adds every 300 ms after
    };
    const Row rows[] = {
        {"a header line now and then", "GET /api/state HTTP/1.1\r\n" + host, "X-Slow: 1\r\n"},
        {"a body that never ends",
         "POST /api/action HTTP/1.1\r\n" + host + "Cookie: " + cookie +
             "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n",
         "{"},
        {"nothing at all", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<Client>> slow;
        // More than the workers (4 streams + 8).
        for (int i = 0; i < 16; ++i) {
            slow.push_back(std::make_unique<Client>(port));
            ASSERT_TRUE(slow.back()->connected);
            slow.back()->send(row.opening);
        }
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (auto& client : slow) client->send(row.drip);
        const std::string answer = request(port, "/api/state?page=p", cookie);
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
        // Each is being read, not one holds a worker.
        for (int i = 0; i < 50 && served.server->connectionsBeingRead() != slow.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(served.server->connectionsBeingRead(), slow.size());
        // Past the head's deadline (and the body's, 2 s here) every one is
        // closed, though each keeps sending.
        const auto limit = started + std::chrono::milliseconds(row.drip == "{" ? 4000 : 3000);
        size_t closed = 0;
        while (closed < slow.size() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            closed = 0;
            for (auto& client : slow) {
                if (client->closedByPeer() || !client->send(row.drip)) ++closed;
            }
        }
        EXPECT_EQ(closed, slow.size());
    }
}

// Bodies past the limit, each a table row: refused before more than the
// limit is kept, whatever the coding; the sender is cut off long before it
// is done.
TEST(DashboardServerNetTest, BodiesPastTheLimitAreRefusedWhateverTheirCoding) {
    Served served({.port = 0});
    ASSERT_TRUE(served.server);
    const uint16_t port = served.server->port();
    const std::string cookie = login(*served.server);
    const std::string head = "POST /api/action?page=p HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nCookie: " + cookie + "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: application/json\r\n";
    const std::string chunk = "10000\r\n" + std::string(0x10000, '[') + "\r\n";  // 64 KiB a chunk
    struct Row {
        const char* name;
        std::string head;
        std::string body;  // sent again and again, 256 MiB in all unless cut off
        const char* status;
    };
    const Row rows[] = {
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n", chunk, "HTTP/1.1 413 Payload Too Large"},
        {"declared", head + "Content-Length: 268435456\r\n\r\n", std::string(0x10000, '['),
         "HTTP/1.1 413 Payload Too Large"},
        {"small chunks", head + "Transfer-Encoding: chunked\r\n\r\n", "1\r\n[\r\n", "HTTP/1.1 413 Payload Too Large"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Client client(port);
        ASSERT_TRUE(client.send(row.head));
        size_t sent = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sent < (size_t{256} << 20) && std::chrono::steady_clock::now() < until && client.send(row.body)) {
            sent += row.body.size();
        }
        // The kernel's buffers take a few MiB; the server stopped reading at
        // 16 KiB and then closed the connection.
        EXPECT_LT(sent, size_t{32} << 20);
        EXPECT_TRUE(client.error == EPIPE || client.error == ECONNRESET) << std::strerror(client.error);
        const std::string answer = client.receive(std::chrono::seconds(2));
        if (!answer.empty()) {
            EXPECT_EQ(statusLine(answer), row.status);
        }
    }
    // A small chunked action is read as any other.
    Client client(port);
    client.send(head + "Transfer-Encoding: chunked\r\n\r\n1f\r\n{\"action\":\"refreshPermissions\"}\r\n0\r\n\r\n");
    EXPECT_EQ(statusLine(client.receive(std::chrono::seconds(3))), "HTTP/1.1 202 Accepted");
}

}  // namespace
}  // namespace orvane
