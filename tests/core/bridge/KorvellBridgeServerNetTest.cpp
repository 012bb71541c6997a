// The bridge on real sockets over loopback, on a ThreadRuntime: curl reads
// the status document, and the reference companion pairs over HTTP, signs
// requests, and sends sealed realtime frames to the bound UDP port.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/bridge/KorvellBridgeServer.h"
#include "core/common/JsonCodingDetail.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/core/bridge/support/BridgeServerFixture.h"
#include "tests/core/bridge/support/CompanionPacketJson.h"
#include "tests/core/bridge/support/ReferenceCompanion.h"
#include "tests/platform/net/support/Collected.h"
#include "tests/platform/net/support/NetworkNamespace.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Json = json::Json;
using Packet = KorvellRealtimePacket;

// A TCP port held by a socket of ours, so the bridge must fall back.
class TakenPort {
  public:
    TakenPort() : fd_(::socket(AF_INET6, SOCK_STREAM, 0)) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        socklen_t size = sizeof address;
        const int off = 0;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 1) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin6_port);
        }
    }
    ~TakenPort() { ::close(fd_); }
    uint16_t port() const { return port_; }

  private:
    int fd_;
    uint16_t port_ = 0;
};

class KorvellBridgeServerNetTest : public testing::BridgeServerFixtureOn<ThreadRuntime> {
  protected:
    void SetUp() override {
        ASSERT_NE(taken.port(), 0);
        server = KorvellBridgeServer::create(
            {.runtime = runtime,
             .store = store,
             .addressScan = [] { return addresses(); },
             .deviceRecordFolder = folder / "records",
             .network = &io,
             .preferredPorts = {.releaseTCP = taken.port(), .releaseUDP = 0, .devTCP = 0, .devUDP = 0}});
        server->setOnForwardInput([this](const InputEvent& event) { events.add(event); });
        server->updateRemoteContext({.hostName = "Studio"});
        server->start(false);
        // Ready reports come from the listeners' queues.
        for (int i = 0; i < 500 && !allBound(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(allBound());
    }
    void TearDown() override {
        if (server) server->stop();
        server.reset();
    }

    bool allBound() {
        const auto status = server->currentStatus();
        return status.releaseTCPPort != KorvellBridgeConstants::releaseTCPPort &&
               status.releaseUDPPort != KorvellBridgeConstants::releaseUDPPort &&
               status.devTCPPort != KorvellBridgeConstants::devTCPPort &&
               status.devUDPPort != KorvellBridgeConstants::devUDPPort;
    }

    TakenPort taken;
    NetIo io{runtime};
    std::shared_ptr<KorvellBridgeServer> server;
    testing::Collected<InputEvent> events;
};

TEST_F(KorvellBridgeServerNetTest, CurlReadsTheStatusDocument) {
    if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
    const auto status = server->currentStatus();
    ASSERT_NE(status.releaseTCPPort, taken.port());
    const std::string response = testing::output("curl -sS -i --max-time 10 --http1.1 http://127.0.0.1:" +
                                                 std::to_string(status.releaseTCPPort) + "/api/v2/status");
    const size_t headEnd = response.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << response;
    const std::string head = response.substr(0, headEnd + 2);
    const std::string body = response.substr(headEnd + 4);
    EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n");
    const Json document = Json::parse(body, nullptr, false);
    EXPECT_EQ(document.size(), 16u) << body;
    EXPECT_EQ(document["tcp_port"], status.releaseTCPPort);
    EXPECT_EQ(document["udp_port"], status.releaseUDPPort);
    const auto link = status.pairingURI(KorvellBridgeTrack::release, KorvellBridgeRemoteContext{});
    ASSERT_TRUE(link);
    EXPECT_NE(link->find("&p=" + std::to_string(status.releaseTCPPort) + "&"), std::string::npos) << *link;
}

TEST_F(KorvellBridgeServerNetTest, TheReferenceCompanionPairsSignsAndDrives) {
    auto started = testing::ReferenceCompanion::start();
    if (!started) GTEST_SKIP() << started.error();
    testing::ReferenceCompanion& companion = **started;
    const auto status = server->currentStatus();
    const auto http = [&](const std::string& method, const std::string& path, const Json& headers,
                          const std::string& body = "") {
        return companion.request({{"op", "http"},
                                  {"host", "127.0.0.1"},
                                  {"port", status.releaseTCPPort},
                                  {"method", method},
                                  {"path", path},
                                  {"headers", headers},
                                  {"body", body}});
    };

    // Pairing with a fresh key and the PIN the owner shows.
    const Json key = companion.request({{"op", "newClientKey"}});
    const std::string pairBody =
        Json{{"code", status.pairingPin}, {"device_id", "companion-1"}, {"client_pub", key["pub"]}}.dump();
    const Json paired = http("POST", "/api/v2/pair", Json::object(), pairBody);
    ASSERT_EQ(paired["status"], 200) << paired.dump();
    const Json pairing = Json::parse(paired["body"].get<std::string>());
    EXPECT_EQ(pairing["udp_port"], status.releaseUDPPort);
    const Json opened = companion.request({{"op", "openSeal"},
                                           {"id", key["id"]},
                                           {"serverPub", pairing["server_pub"]},
                                           {"sealed", pairing["sealed_secret"]},
                                           {"deviceID", "companion-1"},
                                           {"code", status.pairingPin}});
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    const std::string secret = opened["secret"];
    EXPECT_EQ(secret.size(), 44u);

    // Signed requests, as the companion signs them.
    const auto signedHeaders = [&](const std::string& method, const std::string& path,
                                   std::optional<std::string> nonce) {
        const int64_t timestamp =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::microseconds(runtime.clock().wallUs()))
                .count();
        Json sign{{"op", "sign"},     {"deviceID", "companion-1"}, {"timestamp", timestamp},
                  {"method", method}, {"pathAndQuery", path},      {"secret", secret}};
        Json headers{{"X-QX-Device", "companion-1"}, {"X-QX-TS", std::to_string(timestamp)}};
        if (nonce) {
            const std::string hash = KorvellBridgeCrypto::sha256Hex({});
            sign["nonce"] = *nonce;
            sign["bodySHA256"] = hash;
            headers["X-QX-Nonce"] = *nonce;
            headers["X-QX-Body-SHA256"] = hash;
        }
        headers["X-QX-Sig"] = companion.request(sign)["signature"];
        return headers;
    };
    const Json headers = signedHeaders("GET", "/api/v2/status", "nonce-1");
    const Json full = http("GET", "/api/v2/status", headers);
    ASSERT_EQ(full["status"], 200) << full.dump();
    EXPECT_EQ(Json::parse(full["body"].get<std::string>()).size(), 21u);
    const Json proof = companion.request({{"op", "verifyServerProof"},
                                          {"deviceID", "companion-1"},
                                          {"nonce", "nonce-1"},
                                          {"proof", full["headers"].value("x-qx-server-proof", "")},
                                          {"secret", secret}});
    EXPECT_EQ(proof["valid"], true) << full.dump();
    const uint64_t rejectedBefore = server->currentStatus().rejectedPackets;
    EXPECT_EQ(http("GET", "/api/v2/status", headers)["status"], 401);  // replayed
    EXPECT_EQ(server->currentStatus().rejectedPackets, rejectedBefore + 1);
    const Json legacy = http("GET", "/api/v2/status", signedHeaders("GET", "/api/v2/status", std::nullopt));
    EXPECT_EQ(legacy["status"], 200);
    EXPECT_FALSE(legacy["headers"].contains("x-qx-server-proof"));
    EXPECT_EQ(http("PUT", "/api/v2/cmd", signedHeaders("PUT", "/api/v2/cmd", "nonce-2"))["status"], 404);

    // Sealed realtime frames to the bound UDP port.
    const auto send = [&](const Packet& packet, uint64_t seq, bool expectReply) {
        const Json frame = companion.request({{"op", "sealFrame"},
                                              {"secret", secret},
                                              {"deviceID", "companion-1"},
                                              {"seq", seq},
                                              {"salt", "QXC2"},
                                              {"packet", testing::companionPacketJson(packet)}});
        return companion.request({{"op", "udp"},
                                  {"host", "127.0.0.1"},
                                  {"port", status.releaseUDPPort},
                                  {"frame", frame["frame"]},
                                  {"expectReply", expectReply}});
    };
    send({Packet::Move{.dx = 3, .dy = 4}}, 1, false);
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.values()[0], InputEvent::mouseMoveRel(10, 14));
    send({Packet::KeyCombo{.spec = "cmd+c", .repeatCount = 1}}, 2, false);
    ASSERT_TRUE(events.waitFor(3));
    EXPECT_EQ(events.values()[1], InputEvent::keyEvent(8, true, {KeyModifiers::command}));
    const Json reply = send({Packet::Heartbeat{.seq = 5, .clientTimeMs = 77}}, 3, true);
    ASSERT_TRUE(reply["reply"].is_string()) << reply.dump();
    const Json ack =
        companion.request({{"op", "openFrame"}, {"secret", secret}, {"salt", "QXS2"}, {"frame", reply["reply"]}});
    ASSERT_EQ(ack["ok"], true) << ack.dump();
    EXPECT_EQ(ack["packet"]["type"], "ack");
    EXPECT_EQ(ack["packet"]["seq"], 5);
}

}  // namespace
}  // namespace orvane
