// The punch coordinator on real sockets and real time, on loopback: the
// curl client against the signalling stand-in, a real punch socket, the
// relay stand-in and a STUN responder, with the independent Python client
// on the far end.

#include "core/common/JsonCodingDetail.h"
#include "core/reachability/HostPunchCoordinator.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/common/Base64.h"
#include "core/wire/PacketHeader.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/FakeSTUNServer.h"
#include "support/FixedInspector.h"
#include "support/LoopbackPeer.h"
#include "support/RelayStandIn.h"
#include "support/SignalReference.h"
#include "tests/platform/net/support/Collected.h"
#include "tests/platform/net/support/Eventually.h"
#include "tests/platform/net/support/NtfyStandIn.h"

namespace orvane {
namespace host_punch_coordinator_net_test {
namespace {

using namespace std::chrono_literals;
using testing::Collected;
using testing::LoopbackPeer;

const std::string secret = "c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE=";
const std::string otherSecret = "b3RoZXItc2VjcmV0LXBhaXJpbmcta2V5LTMyISE=";
const std::string hostID = "HOST";

// A STUN server that sees the punch port as 192.0.2.33:41000.
std::vector<std::vector<uint8_t>> mappedTo41000(const std::vector<uint8_t>& request) {
    return {testing::FakeSTUNServer::response(request, testing::FakeSTUNServer::xorMapped(41000))};
}

std::optional<PacketChannel> channelOf(ByteView datagram) {
    const auto header = PacketHeader::deserialize(datagram);
    return header ? std::optional(header->channel) : std::nullopt;
}

class HostPunchCoordinatorNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        coordinator = HostPunchCoordinator::make(
            runtime, hostID, [] { return secret; }, 0,
            {.socket = std::make_shared<IPv4PunchSocketAdapter>(IPv4PunchUDPSocket::make(io, runtime)),
             .rendezvous = E2EERendezvousClient::make(http, runtime, ntfy.baseURL(), {}),
             .inspector = std::make_shared<testing::FixedInspector>(std::vector<std::string>{"192.168.1.20"}),
             .settings = {.signalBaseURL = ntfy.baseURL(),
                          .relayEndpoint = "127.0.0.1:" + std::to_string(relay.port()),
                          .stunServers = {{"127.0.0.1", stun.port()}}},
             // Pinned to a physical interface, the socket would not reach loopback.
             .primaryInterfaceName = [] { return std::nullopt; }});
        coordinator->setOnLog([this](const std::string& line) { logs.add(line); });
        coordinator->setOnPeerPunched([this](const std::string& ip, uint16_t port, bool viaRelay) {
            punched.add(ip + ":" + std::to_string(port) + (viaRelay ? " relay" : ""));
        });
        coordinator->start();
        ASSERT_NE(coordinator->boundPort(), 0);
        ASSERT_TRUE(testing::eventually([&] { return ntfy.openStreams() == 1; })) << "the listener subscribes";
        ASSERT_TRUE(testing::eventually([&] { return hasLog("[STUN] IPv4 NAT4=CONE · 192.0.2.33:41000"); }));
    }

    void TearDown() override {
        coordinator->stop();
        coordinator.reset();
    }

    bool hasLog(std::string_view line) const {
        const auto all = logs.values();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    std::string topic() const { return E2EESignalCrypto::deriveTopic(secret, hostID); }

    // POSTs `text` to the host's topic as a client would, waiting for the 2xx.
    void publish(const std::string& text) {
        HttpRequest request{.method = "POST", .url = ntfy.baseURL() + "/" + topic(), .idleTimeout = 4s};
        request.body.assign(text.begin(), text.end());
        Collected<int> statuses;
        http->send(request, queue,
                   [&](std::expected<HttpResponse, HttpError> result) { statuses.add(result ? result->status : -1); });
        ASSERT_TRUE(statuses.waitFor(1));
        ASSERT_EQ(statuses.values()[0], 200);
    }

    // What reaches `peer` until `done` says enough, or five seconds pass.
    template <class Done>
    std::vector<Bytes> receiveUntil(const LoopbackPeer& peer, Done done) {
        std::vector<Bytes> received;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done(received) && std::chrono::steady_clock::now() < deadline) {
            if (auto datagram = peer.receive(50ms)) received.push_back(std::move(datagram->bytes));
        }
        return received;
    }

    // The bodies the host itself POSTed (its offers), told apart from ours.
    std::vector<std::string> offersPosted(const std::vector<std::string>& ours) const {
        std::vector<std::string> offers;
        for (const auto& request : ntfy.requests()) {
            if (request.method == "POST" && request.target == "/" + topic() &&
                std::find(ours.begin(), ours.end(), request.body) == ours.end()) {
                offers.push_back(request.body);
            }
        }
        return offers;
    }

    ThreadRuntime runtime;
    NetIo io{runtime};
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("test");
    testing::NtfyStandIn ntfy;
    testing::RelayStandIn relay;
    testing::FakeSTUNServer stun{testing::FakeSTUNServer::Answer(&mappedTo41000)};
    std::shared_ptr<CurlHttpClient> http = std::make_shared<CurlHttpClient>(io);
    Collected<std::string> logs;
    Collected<std::string> punched;
    std::shared_ptr<HostPunchCoordinator> coordinator;
};

TEST_F(HostPunchCoordinatorNetTest, AnswersAPythonSealedRequestAndItsProbeOverRealSockets) {
    LoopbackPeer client;
    const uint16_t clientPort = client.port();
    const std::string nonceText = "AAECAwQFBgcICQoLDA0ODw==";
    const auto prepared = testing::runSignalReference(nlohmann::json::array({
        {{"op", "seal"},
         {"secret", secret},
         {"envelope",
          {{"type", "punchRequest"},
           {"sessionNonce", nonceText},
           {"senderID", "PY"},
           {"natType", "cone"},
           {"publicIPv4", "127.0.0.1"},
           {"publicPort", clientPort},
           {"portStride", 0},
           {"localIPv4s", {"127.0.0.1"}},
           {"localPort", clientPort},
           {"timestampMs", runtime.clock().wallMs()}}}},
        {{"op", "build"},
         {"secret", secret},
         {"nonce", nonceText},
         {"role", 2},
         {"flags", 5},
         {"timestampUs", runtime.clock().wallUs()}},
        {{"op", "build"},
         {"secret", otherSecret},
         {"nonce", nonceText},
         {"role", 2},
         {"flags", 0},
         {"timestampUs", runtime.clock().wallUs()}},
    }));
    if (!prepared) GTEST_SKIP() << "python3 with the cryptography module is not available";
    const std::string requestText = (*prepared)[0]["text"].get<std::string>();
    const auto probeWith = [](const nlohmann::json& answer) {
        const Bytes packet = *base64Decode(answer["packet"].get<std::string>());
        Bytes datagram = PacketHeader::make(PacketChannel::probe, {}, 0, 46, 0, 0).serialize();
        datagram.insert(datagram.end(), packet.begin(), packet.end());
        return datagram;
    };

    // Noise on the topic first: text that is no envelope, and a request
    // sealed under another secret. Neither is answered nor logged.
    const std::string foreign = *E2EESignalCrypto::seal({.type = "punchRequest",
                                                         .sessionNonce = base64Encode(Bytes(16, 9)),
                                                         .senderID = "PY",
                                                         .natType = "cone",
                                                         .publicIPv4 = "127.0.0.1",
                                                         .publicPort = clientPort,
                                                         .timestampMs = runtime.clock().wallMs()},
                                                        otherSecret);
    publish("not an envelope");
    publish(foreign);
    publish(requestText);

    // Two 62-byte probes per round (the public and the LAN entry).
    auto probes = receiveUntil(client, [](const auto& got) { return got.size() >= 4; });
    ASSERT_GE(probes.size(), 4u);
    for (const auto& probe : probes) {
        EXPECT_EQ(probe.size(), 62u);
        EXPECT_EQ(channelOf(probe), PacketChannel::probe);
    }

    // A forged probe gets nothing; Python's gets three acknowledgements.
    client.sendTo(coordinator->boundPort(), probeWith((*prepared)[2]));
    client.sendTo(coordinator->boundPort(), probeWith((*prepared)[1]));
    const auto isAck = [](const Bytes& datagram) { return channelOf(datagram) == PacketChannel::probeAck; };
    auto later =
        receiveUntil(client, [&](const auto& got) { return std::count_if(got.begin(), got.end(), isAck) >= 3; });
    ASSERT_TRUE(punched.waitFor(1));
    // Probing stops at the next round: whatever was in flight arrives now, then nothing.
    std::this_thread::sleep_for(150ms);
    while (auto more = client.receive(0ms)) later.push_back(std::move(more->bytes));
    EXPECT_FALSE(client.receive(300ms)) << "probing went on after the punch";
    std::vector<Bytes> acks;
    for (auto& datagram : later) (isAck(datagram) ? acks : probes).push_back(std::move(datagram));
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(punched.values(), std::vector<std::string>{"127.0.0.1:" + std::to_string(clientPort)});

    // Python opens the offer and verifies every probe and acknowledgement.
    const auto offers = offersPosted({"not an envelope", foreign, requestText});
    ASSERT_EQ(offers.size(), 1u);
    nlohmann::json checks = nlohmann::json::array({{{"op", "open"}, {"secret", secret}, {"text", offers[0]}}});
    for (const auto& datagram : probes) {
        checks.push_back({{"op", "verify"},
                          {"secret", secret},
                          {"packet", base64Encode(ByteView(datagram).subspan(16))},
                          {"nowUs", runtime.clock().wallUs()}});
    }
    for (const auto& datagram : acks) {
        checks.push_back({{"op", "verify"},
                          {"secret", secret},
                          {"packet", base64Encode(ByteView(datagram).subspan(16))},
                          {"nowUs", runtime.clock().wallUs()}});
    }
    const auto checked = testing::runSignalReference(checks);
    ASSERT_TRUE(checked);
    const auto& offer = (*checked)[0]["envelope"];
    ASSERT_FALSE(offer.is_null());
    EXPECT_EQ(offer["type"], "punchOffer");
    EXPECT_EQ(offer["sessionNonce"], nonceText);
    EXPECT_EQ(offer["localPort"], coordinator->boundPort());
    EXPECT_EQ(offer["localIPv4s"], nlohmann::json::array({"192.168.1.20"}));
    EXPECT_EQ(offer["relayEndpoint"], "127.0.0.1:" + std::to_string(relay.port()));
    EXPECT_EQ(offer["natType"], "cone");
    EXPECT_EQ(offer["publicIPv4"], "192.0.2.33");
    EXPECT_EQ(offer["publicPort"], 41000);
    for (size_t i = 1; i < checked->size(); ++i) {
        SCOPED_TRACE(i);
        const auto& fields = (*checked)[i]["fields"];
        ASSERT_FALSE(fields.is_null());
        EXPECT_EQ(fields["role"], 1);
        EXPECT_EQ(fields["nonce"], nonceText);
        EXPECT_EQ(fields["flags"], i > probes.size() ? 5 : 0) << "an acknowledgement carries the probe's flags";
    }

    // One line for the request; the noise and the forged probe log nothing.
    const std::string requestLine =
        "[Punch] 收到客户端打洞请求 (Host=cone ↔ Client=cone)，立即并发 IPv4 UDP 打洞 → 127.0.0.1:" +
        std::to_string(clientPort);
    for (const auto& line : logs.values()) {
        const bool expected =
            line.starts_with("[Punch] 纯 IPv4 单 UDP 打洞端口 0.0.0.0:") || line.starts_with("[STUN] IPv4 NAT4=");
        if (!expected) {
            EXPECT_EQ(line, requestLine);
        }
    }
    EXPECT_TRUE(hasLog(requestLine));
}

TEST_F(HostPunchCoordinatorNetTest, ARelayedProbeIsAnsweredThroughTheRelayPairedByItsToken) {
    const Bytes nonce(16, 0x5A);
    const std::string nonceText = base64Encode(nonce);
    // No address to punch: the relay is the only path.
    const SignalEnvelope request{.type = "punchRequest",
                                 .sessionNonce = nonceText,
                                 .senderID = "PY",
                                 .natType = "cone",
                                 .timestampMs = runtime.clock().wallMs()};
    publish(*E2EESignalCrypto::seal(request, secret));
    // The host's first relay probe enrols it with the relay under the nonce.
    ASSERT_TRUE(testing::eventually([&] { return relay.endpointsFor(nonce).size() == 1; }));

    LoopbackPeer client;
    const Bytes probe = [&] {
        Bytes datagram = PacketHeader::make(PacketChannel::probe, {}, 0, 46, 0, 0).serialize();
        const auto packet = PunchPacketWire::build(secret, nonce, PunchPacketWire::clientRole, 0,
                                                   static_cast<uint64_t>(runtime.clock().wallUs()));
        datagram.insert(datagram.end(), packet->begin(), packet->end());
        return datagram;
    }();
    client.sendTo(relay.port(), *RelayFrame::wrap(probe, nonce));
    const auto isAckFrame = [&](const Bytes& frame) {
        return frame.size() > RelayFrame::headerSize &&
               channelOf(ByteView(frame).subspan(RelayFrame::headerSize)) == PacketChannel::probeAck;
    };
    auto frames =
        receiveUntil(client, [&](const auto& got) { return std::count_if(got.begin(), got.end(), isAckFrame) >= 3; });
    std::erase_if(frames, [&](const Bytes& frame) { return !isAckFrame(frame); });
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.size(), 82u);
        EXPECT_EQ(Bytes(frame.begin() + 4, frame.begin() + 20), nonce);
        const auto fields = PunchPacketWire::verify(ByteView(frame).subspan(RelayFrame::headerSize + 16), secret,
                                                    PunchPacketWire::defaultMaxAge, runtime.clock());
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->role, PunchPacketWire::hostRole);
        EXPECT_EQ(fields->sessionNonce, nonce);
    }
    ASSERT_TRUE(punched.waitFor(1));
    EXPECT_EQ(punched.values(), std::vector<std::string>{"127.0.0.1:" + std::to_string(relay.port()) + " relay"});
}

}  // namespace
}  // namespace host_punch_coordinator_net_test
}  // namespace orvane
