// The client's punch dial on virtual time: a recording socket with scripted
// STUN, a recording HTTP client behind the real rendezvous client, and the
// host's side played by the test.

#include "core/reachability/ClientPunchDialer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/common/Base64.h"
#include "core/reachability/ClientPunchProbe.h"
#include "core/reachability/E2EESignalCrypto.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/FixedInspector.h"
#include "support/RecordingPunchSocket.h"
#include "support/ScriptedBurstSockets.h"
#include "tests/platform/net/support/RecordingHttpClient.h"

namespace orvane {
namespace client_punch_dialer_test {
namespace {

using namespace std::chrono_literals;
using Sent = testing::RecordingPunchSocket::Sent;

constexpr int64_t startWallMs = 1'800'000'000'000;
const std::string secret = "c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE=";
const std::string signalURL = "http://203.0.113.7:8470";
const std::string hostPublic = "203.0.113.5";

// One dial's world: the runtime, the recording socket and HTTP client, and
// what the dial reported. The tests below and each row of the schedule
// table get one of their own.
struct DialHarness {
    DialHarness() {
        runtime.setWallMs(startWallMs);
        socket->fullProbeAnswer = [this] { return clientNAT; };
    }
    ~DialHarness() {
        if (handle) handle->cancel();
        // A request still waiting holds its completion, and with it the dial.
        for (auto& call : http->openCalls()) http->fail(*call, "the test is over");
        runtime.runUntilIdle();
    }

    ClientPunchDialer::Request request(double timeoutSeconds) {
        ClientPunchDialer::Request r;
        r.record.hostID = "HOST";
        r.record.secretKeyBase64 = secret;
        r.record.signalServerURL = signalURL;
        r.timeout = std::chrono::duration<double>(timeoutSeconds);
        r.onDiagnostics = [this](const PunchDiagnosticsSnapshot& d) { reports.push_back(d); };
        return r;
    }
    void dial(ClientPunchDialer::Request r) {
        handle = ClientPunchDialer::dial({.runtime = &runtime,
                                          .sockets = {.make = [this] { return socket; }, .adopt = nullptr},
                                          .rendezvous = rendezvous,
                                          .inspector = inspector,
                                          .settings = settings,
                                          .makeBurstSockets = makeBurstSockets,
                                          .burst = {}},
                                         std::move(r), queue, [this](ClientPunchDialer::Result r) {
                                             result = std::move(r);
                                             resultAt = now();
                                         });
        runtime.runUntilIdle();
    }

    // The signalling subscription, once the dial has opened it.
    std::shared_ptr<testing::RecordingHttpClient::Call> subscription() const {
        for (auto& call : http->openCalls()) {
            if (call->streamed) return call;
        }
        return nullptr;
    }
    void markReady() {
        http->pushLine(*subscription(), R"({"event":"open"})");
        runtime.runUntilIdle();
    }
    // Answers every open publication with `status`; how many there were.
    size_t answerPublications(int status = 200) {
        size_t count = 0;
        for (auto& call : http->openCalls()) {
            if (!call->streamed && call->request.method == "POST") {
                http->respond(*call, status);
                ++count;
            }
        }
        runtime.runUntilIdle();
        return count;
    }
    std::vector<SignalEnvelope> publishedRequests() const {
        std::vector<SignalEnvelope> found;
        for (auto& call : http->calls()) {
            if (call->request.method != "POST") continue;
            const std::string body(call->request.body.begin(), call->request.body.end());
            if (auto envelope = E2EESignalCrypto::open(body, secret)) found.push_back(*envelope);
        }
        return found;
    }
    Bytes dialNonce() const { return *base64Decode(publishedRequests().at(0).sessionNonce); }
    void deliverOffer(SignalEnvelope offer) {
        const auto sent = publishedRequests().at(0);
        offer.type = "punchOffer";
        offer.sessionNonce = sent.sessionNonce;
        if (offer.senderID.empty()) offer.senderID = "HOSTSIDE";
        offer.timestampMs = runtime.clock().wallMs();
        http->pushLine(*subscription(),
                       R"({"event":"message","message":")" + *E2EESignalCrypto::seal(offer, secret) + "\"}");
        runtime.runUntilIdle();
    }
    Bytes hostPacket(PacketChannel channel, uint8_t role = PunchPacketWire::hostRole, Bytes nonce = {}) const {
        if (nonce.empty()) nonce = dialNonce();
        const auto packet = PunchPacketWire::build(secret, nonce, role, 0, runtime.clock().wallUs());
        Bytes datagram = PacketHeader::make(channel, {}, 0, 46, 0, 0).serialize();
        datagram.insert(datagram.end(), packet->begin(), packet->end());
        return datagram;
    }
    // What the socket sent to `ip:port` (directly), as times from the start.
    std::vector<std::chrono::milliseconds> sendTimes(const std::string& ip, uint16_t port,
                                                     bool viaRelay = false) const {
        std::vector<std::chrono::milliseconds> times;
        for (const auto& sent : socket->sent) {
            if (sent.ip == ip && sent.port == port && sent.viaRelay == viaRelay) {
                times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(sent.at - start));
            }
        }
        return times;
    }
    std::chrono::nanoseconds now() const { return std::chrono::nanoseconds(runtime.clock().monotonicNs()); }
    void advanceTo(std::chrono::milliseconds sinceStart) {
        const auto target = start + sinceStart;
        if (target > now()) runtime.advance(target - now());
        runtime.runUntilIdle();
    }

    VirtualRuntime runtime;
    std::shared_ptr<testing::RecordingHttpClient> http = std::make_shared<testing::RecordingHttpClient>();
    std::shared_ptr<E2EERendezvousClient> rendezvous = E2EERendezvousClient::make(http, runtime, "", {});
    std::shared_ptr<testing::RecordingPunchSocket> socket =
        std::make_shared<testing::RecordingPunchSocket>(runtime.clock());
    std::shared_ptr<testing::FixedInspector> inspector =
        std::make_shared<testing::FixedInspector>(std::vector<std::string>{"192.168.1.30"});
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("caller");
    RendezvousSettings settings{.stunServers = {{"198.51.100.1", 3478}}};
    NATMappingSnapshot clientNAT{.natType = "cone", .publicIPv4 = "198.51.100.1", .publicPort = 50000};
    std::chrono::nanoseconds start{runtime.clock().monotonicNs()};
    std::shared_ptr<PunchDialHandle> handle;
    std::optional<ClientPunchDialer::Result> result;
    std::chrono::nanoseconds resultAt{};
    std::vector<PunchDiagnosticsSnapshot> reports;
    std::function<std::unique_ptr<BurstSockets>()> makeBurstSockets;
};

class ClientPunchDialerTest : public ::testing::Test, public DialHarness {};

std::vector<std::chrono::milliseconds> every(std::chrono::milliseconds from, std::chrono::milliseconds step,
                                             size_t count) {
    std::vector<std::chrono::milliseconds> times;
    for (size_t i = 0; i < count; ++i) times.push_back(from + step * static_cast<int>(i));
    return times;
}

TEST_F(ClientPunchDialerTest, CachedPeerProbesAndRepublicationsUntilTheOfferWaitEnds) {
    auto r = request(8);
    r.cachedPeer = CachedPunchPeer{
        .ip = hostPublic, .port = 41000, .hostNatType = "cone", .updatedAt = runtime.clock().now() - 1h};
    dial(std::move(r));
    ASSERT_EQ(reports.at(0).stage, "1/4 正在并发直连探测与 NAT 预热…");
    markReady();
    ASSERT_EQ(answerPublications(), 1u);
    for (auto at : {450ms, 1350ms}) {
        advanceTo(at);
        EXPECT_EQ(answerPublications(), 1u) << "a republication at " << at.count() << " ms";
    }
    advanceTo(4400ms);
    EXPECT_EQ(sendTimes(hostPublic, 41000), every(0ms, 40ms, 80)) << "80 probes, 40 ms apart";
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().code, -102);
    EXPECT_EQ(result->error().description, "未收到宿主机加密信令应答（请确认宿主机已启动且配对密钥一致）");
    EXPECT_EQ(reports.back().stage, "信令超时：宿主机未响应");
    EXPECT_EQ(reports.back().lastError, result->error().description);
    const auto requests = publishedRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1], requests[0]) << "republished unchanged";
    EXPECT_EQ(requests[0].localIPv4s, std::vector<std::string>{"192.168.1.30"});
    EXPECT_EQ(requests[0].localPort, socket->portToBind);
    EXPECT_EQ(requests[0].publicPort, 50000);
    EXPECT_EQ(requests[0].senderID.size(), 12u);
    EXPECT_EQ(requests[0].senderID[8], '-');
    EXPECT_GE(socket->closes, 1);
}

TEST_F(ClientPunchDialerTest, TheOfferStartsThePunchSenderAndAHitStopsEverySender) {
    clientNAT.publicIPv4 = hostPublic;  // both ends behind one public address: LAN targets too
    settings.relayEndpoint = "198.51.100.9:9478";
    dial(request(8));
    markReady();
    answerPublications();
    advanceTo(100ms);
    deliverOffer({.natType = "cone",
                  .publicIPv4 = hostPublic,
                  .publicPort = 41000,
                  .localIPv4s = std::vector<std::string>{"192.168.1.20"},
                  .localPort = 9472});
    EXPECT_EQ(reports.back().stage, "3/4 宿主机 CONE · 203.0.113.5:41000，正在并发 IPv4 UDP 打洞…");
    advanceTo(600ms);
    EXPECT_EQ(answerPublications(), 0u) << "no republication once the offer is in";
    const auto shifted = [](std::vector<std::chrono::milliseconds> times) {
        for (auto& t : times) t -= 100ms;
        return times;
    };
    EXPECT_EQ(shifted(sendTimes(hostPublic, 41000)), every(0ms, 35ms, 15));
    EXPECT_EQ(shifted(sendTimes("192.168.1.20", 9472)), every(210ms, 35ms, 9)) << "LAN targets from round 6";
    EXPECT_EQ(shifted(sendTimes("198.51.100.9", 9478, true)), every(420ms, 35ms, 3)) << "relay from round 12";

    // A host probe with another nonce, from the client role, or too old: nothing.
    const size_t before = socket->sent.size();
    socket->deliver(hostPacket(PacketChannel::probe, PunchPacketWire::hostRole, Bytes(16, 7)), hostPublic, 41000);
    socket->deliver(hostPacket(PacketChannel::probe, PunchPacketWire::clientRole), hostPublic, 41000);
    runtime.runUntilIdle();
    EXPECT_EQ(socket->sent.size(), before);
    EXPECT_FALSE(result);

    advanceTo(610ms);
    socket->deliver(hostPacket(PacketChannel::probe), hostPublic, 41000);
    runtime.runUntilIdle();
    const size_t afterHit = socket->sent.size();
    ASSERT_EQ(afterHit - before, 3u) << "three probeAcks";
    for (size_t i = before; i < afterHit; ++i) {
        EXPECT_EQ(PacketHeader::deserialize(socket->sent[i].data)->channel, PacketChannel::probeAck);
    }
    advanceTo(2000ms);
    EXPECT_EQ(socket->sent.size(), afterHit) << "no sender goes on after the hit";
    ASSERT_TRUE(result && *result);
    const auto& connection = **result;
    EXPECT_EQ(connection.peerIP, hostPublic);
    EXPECT_EQ(connection.hostDirectIP, hostPublic);
    EXPECT_EQ(connection.hostDirectPort, 41000);
    EXPECT_FALSE(connection.relayToken16);
    EXPECT_EQ(connection.socket, socket);
    EXPECT_EQ(connection.diagnostics.stage, "4/4 IPv4 P2P 打洞成功 → 203.0.113.5:41000 (610 ms)");
    EXPECT_EQ(connection.diagnostics.punchElapsedMs, 610);
    EXPECT_EQ(connection.diagnostics, reports.back());
    EXPECT_EQ(socket->closes, 0) << "the winning socket stays open";
}

// The senders' and the waits' schedules. Each row runs a dial of its own and
// measures one series, in milliseconds (or ports, or counts).
TEST(ClientPunchDialerScheduleTest, SchedulesOnVirtualTime) {
    using Measured = std::vector<int64_t>;
    const auto since = [](const std::vector<std::chrono::milliseconds>& times, std::chrono::milliseconds origin) {
        Measured values;
        for (const auto t : times) values.push_back((t - origin).count());
        return values;
    };
    const auto series = [](int64_t from, int64_t step, size_t count) {
        Measured values;
        for (size_t i = 0; i < count; ++i) values.push_back(from + step * static_cast<int64_t>(i));
        return values;
    };
    const auto elapsed = [](const DialHarness& h) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(h.now() - h.start);
    };
    // Dials, lets the publication through and delivers `offer` at `at`.
    const auto offerAt = [](DialHarness& h, double timeout, SignalEnvelope offer, std::chrono::milliseconds at) {
        h.dial(h.request(timeout));
        h.markReady();
        h.answerPublications();
        h.advanceTo(at);
        h.deliverOffer(std::move(offer));
    };
    const SignalEnvelope coneOffer{.natType = "cone",
                                   .publicIPv4 = hostPublic,
                                   .publicPort = 41000,
                                   .localIPv4s = std::vector<std::string>{"192.168.1.20"},
                                   .localPort = 9472};
    const SignalEnvelope symmetricOffer{
        .natType = "symmetric", .publicIPv4 = hostPublic, .publicPort = 1030, .portStride = 20};
    // Sweep batches: the times (after the offer at 100 ms) of sends to ports
    // outside the first round's direct targets, with those targets.
    struct Sweep {
        std::map<int64_t, std::vector<uint16_t>> batches;
        std::vector<uint16_t> firstRound;
    };
    const auto sweep = [&](DialHarness& h) {
        offerAt(h, 8, symmetricOffer, 100ms);
        h.advanceTo(1500ms);
        Sweep found;
        std::set<uint16_t> direct;
        for (const auto& sent : h.socket->sent) {
            const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(sent.at - h.start) - 100ms;
            if (at == 0ms) {
                found.firstRound.push_back(sent.port);
                direct.insert(sent.port);
            } else if (at >= 90ms && !direct.contains(sent.port)) {
                found.batches[at.count()].push_back(sent.port);
            }
        }
        return found;
    };

    struct Case {
        const char* name;
        std::function<Measured(DialHarness&)> run;
        Measured expected;
    };
    const std::vector<Case> cases = {
        {"80 cached-peer probes, 40 ms apart",
         [&](DialHarness& h) {
             auto r = h.request(8);
             r.cachedPeer = CachedPunchPeer{
                 .ip = hostPublic, .port = 41000, .hostNatType = "cone", .updatedAt = h.runtime.clock().now()};
             h.dial(std::move(r));
             h.markReady();
             h.answerPublications();
             h.advanceTo(4400ms);
             return since(h.sendTimes(hostPublic, 41000), 0ms);
         },
         series(0, 40, 80)},
        {"publications at 0 ms, then +450 ms and +1,350 ms",
         [&](DialHarness& h) {
             h.dial(h.request(8));
             h.markReady();
             Measured times;
             for (auto t = 0ms; t <= 2000ms; t += 50ms) {
                 h.advanceTo(t);
                 if (h.answerPublications() > 0) times.push_back(t.count());
             }
             return times;
         },
         {0, 450, 1350}},
        {"no republication once an offer is in",
         [&](DialHarness& h) {
             offerAt(h, 8, coneOffer, 100ms);
             h.advanceTo(2000ms);
             return Measured{static_cast<int64_t>(h.publishedRequests().size())};
         },
         {1}},
        {"relay probes from round 12 (420 ms after the offer)",
         [&](DialHarness& h) {
             h.settings.relayEndpoint = "198.51.100.9:9478";
             offerAt(h, 8, coneOffer, 100ms);
             h.advanceTo(700ms);
             return since(h.sendTimes("198.51.100.9", 9478, true), 100ms);
         },
         series(420, 35, 6)},
        {"LAN targets from round 6 (210 ms after the offer)",
         [&](DialHarness& h) {
             h.clientNAT.publicIPv4 = hostPublic;
             offerAt(h, 8, coneOffer, 100ms);
             h.advanceTo(700ms);
             return since(h.sendTimes("192.168.1.20", 9472), 100ms);
         },
         series(210, 35, 12)},
        {"sweep batches at 90 + 25k ms",
         [&](DialHarness& h) {
             Measured times;
             for (const auto& [at, ports] : sweep(h).batches) times.push_back(at);
             return times;
         },
         series(90, 25, 50)},
        {"1,800 sweep ports, 36 a batch, none of them a direct target",
         [&](DialHarness& h) {
             const Sweep found = sweep(h);
             std::set<uint16_t> swept;
             int64_t fullBatches = 0;
             for (const auto& [at, ports] : found.batches) {
                 swept.insert(ports.begin(), ports.end());
                 fullBatches += ports.size() == 36;
             }
             const auto overlap = std::count_if(found.firstRound.begin(), found.firstRound.end(),
                                                [&](uint16_t port) { return swept.contains(port); });
             return Measured{static_cast<int64_t>(swept.size()), fullBatches, overlap};
         },
         {1800, 50, 0}},
        {"stride 20 from port 1030: 1030, 1038, 1046, … (33 targets)",
         [&](DialHarness& h) {
             const auto round = sweep(h).firstRound;
             return Measured{round.at(0), round.at(1), round.at(2), static_cast<int64_t>(round.size())};
         },
         {1030, 1038, 1046, 33}},
        {"the offer wait is 2.2 s for T = 4",
         [&](DialHarness& h) {
             h.dial(h.request(4));
             h.markReady();
             h.answerPublications();
             h.advanceTo(6000ms);
             return Measured{h.result->error().code,
                             std::chrono::duration_cast<std::chrono::milliseconds>(h.resultAt - h.start).count()};
         },
         {-102, 2200}},
        {"the offer wait is 4.8 s for T = 20",
         [&](DialHarness& h) {
             h.dial(h.request(20));
             h.markReady();
             h.answerPublications();
             h.advanceTo(6000ms);
             return Measured{h.result->error().code,
                             std::chrono::duration_cast<std::chrono::milliseconds>(h.resultAt - h.start).count()};
         },
         {-102, 4800}},
        {"an offer at 3 s of 4 leaves a 3.5 s punch wait",
         [&](DialHarness& h) {
             h.dial(h.request(4));
             h.markReady();
             h.advanceTo(1000ms);  // a slow signalling server
             h.answerPublications();
             h.advanceTo(3000ms);
             h.deliverOffer({.natType = "cone", .publicIPv4 = hostPublic, .publicPort = 41000});
             h.advanceTo(8000ms);
             return Measured{
                 h.result->error().code,
                 std::chrono::duration_cast<std::chrono::milliseconds>(h.resultAt - h.start).count() - 3000};
         },
         {-103, 3500}},
        {"a hit stops every sender before its next round: only the three probeAcks follow it",
         [&](DialHarness& h) {
             h.settings.relayEndpoint = "198.51.100.9:9478";
             h.clientNAT.publicIPv4 = hostPublic;
             offerAt(h, 8, coneOffer, 100ms);
             h.advanceTo(610ms);
             const size_t before = h.socket->sent.size();
             h.socket->deliver(h.hostPacket(PacketChannel::probe), hostPublic, 41000);
             h.runtime.runUntilIdle();
             h.advanceTo(3000ms);
             return Measured{static_cast<int64_t>(h.socket->sent.size() - before), elapsed(h).count() >= 3000};
         },
         {3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialHarness harness;
        EXPECT_EQ(c.run(harness), c.expected);
    }
}

TEST_F(ClientPunchDialerTest, ALateOfferStillGetsThreeAndAHalfSecondsToPunch) {
    dial(request(4));
    markReady();
    advanceTo(1000ms);  // a slow signalling server: the publication returns after a second
    answerPublications();
    advanceTo(3000ms);
    deliverOffer({.natType = "cone", .publicIPv4 = hostPublic, .publicPort = 41000});
    advanceTo(6499ms);
    EXPECT_FALSE(result);
    advanceTo(6500ms);
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().code, -103);
    EXPECT_EQ(result->error().description, "未穿透双端 NAT（本机 cone ↔ 宿主机 cone），未配置加密中继服务器");
    EXPECT_EQ(reports.back().stage, "IPv4 打洞超时（双端对称 NAT 需配置中继）");
}

TEST_F(ClientPunchDialerTest, FailuresBeforeTheOffer) {
    {
        SCOPED_TRACE("no STUN answer");
        clientNAT = {.natType = "offline"};
        dial(request(8));
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(result->error().code, -101);
        EXPECT_EQ(reports.back().stage, "STUN 探测失败（无 IPv4 外网路径）");
        EXPECT_EQ(reports.back().lastError, "当前网络无法访问 IPv4 STUN 服务器");
        EXPECT_EQ(reports.back().clientNAT, clientNAT);
    }
    {
        SCOPED_TRACE("an unbuildable packet");
        result.reset();
        reports.clear();
        auto r = request(8);
        r.record.secretKeyBase64 = "c2hvcnQ=";
        dial(std::move(r));
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(result->error().code, -104);
        EXPECT_EQ(result->error().description, "Failed to build punch packet");
        EXPECT_EQ(reports.size(), 1u) << "no report beyond the first stage";
    }
    {
        SCOPED_TRACE("a refused bind");
        result.reset();
        socket->bindFailure = SocketError{"OrvanePunch", 98, "bind(0.0.0.0:0) failed: 98"};
        dial(request(8));
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(result->error().kind, PunchDialError::Kind::socket);
        EXPECT_EQ(result->error().socketError, socket->bindFailure);
        socket->bindFailure.reset();
    }
    {
        SCOPED_TRACE("a refused publication");
        result.reset();
        clientNAT = {.natType = "cone", .publicIPv4 = "198.51.100.1", .publicPort = 50000};
        dial(request(8));
        markReady();
        answerPublications(500);
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(result->error().kind, PunchDialError::Kind::signal);
        EXPECT_EQ(result->error().signalError->httpStatus, 500);
    }
}

TEST_F(ClientPunchDialerTest, ARelayedHitAnswersThroughTheRelay) {
    settings.relayEndpoint = "198.51.100.9:9478";
    dial(request(8));
    markReady();
    answerPublications();
    deliverOffer({.natType = "cone", .publicIPv4 = hostPublic, .publicPort = 41000});
    const size_t before = socket->sent.size();
    socket->deliver(hostPacket(PacketChannel::probeAck), "198.51.100.9", 9478, true, dialNonce());
    runtime.runUntilIdle();
    ASSERT_EQ(socket->sent.size() - before, 3u);
    for (size_t i = before; i < socket->sent.size(); ++i) {
        EXPECT_TRUE(socket->sent[i].viaRelay);
        EXPECT_EQ(socket->sent[i].data.size(), 82u);
        EXPECT_EQ(socket->sent[i].token, dialNonce());
    }
    ASSERT_TRUE(result && *result);
    EXPECT_TRUE((*result)->viaRelay);
    EXPECT_EQ((*result)->peerIP, "198.51.100.9");
    EXPECT_EQ((*result)->relayToken16, dialNonce());
    EXPECT_EQ((*result)->hostDirectIP, hostPublic);
    EXPECT_EQ((*result)->hostDirectPort, 41000);
    EXPECT_TRUE((*result)->diagnostics.stage.starts_with("4/4 加密中继连通 ("));
}

TEST_F(ClientPunchDialerTest, NoSignallingURLFailsTheDialAtOnce) {
    auto r = request(8);
    r.record.signalServerURL.reset();
    dial(std::move(r));
    advanceTo(180ms);  // the wait for a subscription that never opens
    ASSERT_TRUE(result && !*result) << "no wait for an offer that nobody was asked for";
    EXPECT_EQ(result->error().kind, PunchDialError::Kind::signal);
    EXPECT_EQ(result->error().description, "no usable signalling URL: \"\"");
    EXPECT_TRUE(http->calls().empty());
}

TEST_F(ClientPunchDialerTest, ASymmetricClientBurstsTowardsTheCachedPeerAndTheBurstsSocketWins) {
    clientNAT = {.natType = "symmetric", .publicIPv4 = "198.51.100.1", .publicPort = 50000, .portStride = 4};
    auto record = std::make_shared<testing::ScriptedBurstSockets::Record>();
    Bytes nonce;
    static constexpr size_t winner = 150;  // the 51st socket of round 2
    int bursts = 0;
    makeBurstSockets = [&]() -> std::unique_ptr<BurstSockets> {
        ++bursts;
        // Only 100 sockets can be opened; the one numbered `winner` hears the
        // host a second after its first probe.
        return std::make_unique<testing::ScriptedBurstSockets>(
            runtime, record, 100,
            [&](size_t number, const testing::ScriptedBurstSockets::Record::Send& sent)
                -> std::optional<testing::ScriptedBurstSockets::Inbound> {
                if (number != winner || PacketHeader::deserialize(sent.datagram)->channel != PacketChannel::probe) {
                    return std::nullopt;
                }
                std::lock_guard guard(record->lock);
                const auto from = std::count_if(record->sends.begin(), record->sends.end(),
                                                [](const auto& s) { return s.socket == winner; });
                if (from != 1) return std::nullopt;
                return testing::ScriptedBurstSockets::Inbound{
                    {hostPacket(PacketChannel::probe, PunchPacketWire::hostRole, nonce), hostPublic, 41000},
                    sent.at + 1s};
            });
    };
    auto r = request(8);
    r.cachedPeer =
        CachedPunchPeer{.ip = hostPublic, .port = 41000, .hostNatType = "cone", .updatedAt = runtime.clock().now()};
    dial(std::move(r));
    markReady();
    answerPublications();
    nonce = dialNonce();
    advanceTo(500ms);
    EXPECT_EQ(bursts, 1) << "the early burst";
    deliverOffer({.natType = "cone", .publicIPv4 = hostPublic, .publicPort = 41000});
    EXPECT_EQ(bursts, 1) << "an offer for the same endpoint keeps the early burst";
    advanceTo(4000ms);

    ASSERT_TRUE(result && *result);
    EXPECT_EQ(record->openedPerRound, (std::vector<size_t>{100, 100})) << "no third round";
    ASSERT_EQ(record->handedOver.size(), 1u);
    EXPECT_EQ((*result)->socket, record->handedOver[0]);
    EXPECT_EQ((*result)->peerIP, hostPublic);
    EXPECT_EQ((*result)->peerPort, 41000);
    EXPECT_GE(socket->closes, 1) << "the main socket lost";
    EXPECT_EQ(record->closed, 199u) << "every other socket of both rounds";
    size_t acks = 0;
    for (const auto& sent : record->sends) {
        if (sent.socket == winner && PacketHeader::deserialize(sent.datagram)->channel == PacketChannel::probeAck) {
            EXPECT_EQ(sent.to, (PunchTarget{hostPublic, 41000}));
            ++acks;
        }
    }
    EXPECT_EQ(acks, 3u);
    std::vector<std::string> burstStages;
    for (const auto& report : reports) {
        if (report.stage.starts_with("3/4 5G")) burstStages.push_back(report.stage);
    }
    EXPECT_EQ(burstStages, (std::vector<std::string>{"3/4 5G 对称 NAT4 极速穿透中（第 1 轮）…",
                                                     "3/4 5G 对称 NAT4 极速穿透中（第 2 轮）…"}));
}

TEST_F(ClientPunchDialerTest, AStaleCachedPeerIsIgnored) {
    auto r = request(8);
    r.cachedPeer = CachedPunchPeer{
        .ip = hostPublic, .port = 41000, .hostNatType = "cone", .updatedAt = runtime.clock().now() - 7h};
    dial(std::move(r));
    advanceTo(500ms);
    EXPECT_EQ(reports.at(0).stage, "1/4 正在并发探测 IPv4 NAT 与建立信令…");
    EXPECT_TRUE(sendTimes(hostPublic, 41000).empty()) << "no cached-peer prober";
}

TEST_F(ClientPunchDialerTest, AFreshPeerGetsSixHundredMillisecondsWhenSTUNFails) {
    for (const bool hostAnswers : {true, false}) {
        SCOPED_TRACE(hostAnswers ? "the host answers" : "silence");
        result.reset();
        start = now();
        clientNAT = {.natType = "offline"};
        auto r = request(8);
        r.cachedPeer =
            CachedPunchPeer{.ip = hostPublic, .port = 41000, .hostNatType = "cone", .updatedAt = runtime.clock().now()};
        dial(std::move(r));
        EXPECT_FALSE(result);
        advanceTo(590ms);
        if (hostAnswers) {
            // The nonce is the one in the cached-peer probes.
            const Bytes probe = socket->sent.back().data;
            const Bytes nonce(probe.begin() + 20, probe.begin() + 36);
            socket->deliver(hostPacket(PacketChannel::probeAck, PunchPacketWire::hostRole, nonce), hostPublic, 41000);
            runtime.runUntilIdle();
            ASSERT_TRUE(result && *result);
            EXPECT_EQ((*result)->diagnostics.hostNAT->natType, "cone") << "taken from the cached peer";
            EXPECT_EQ((*result)->diagnostics.hostNAT->publicPort, 41000);
            EXPECT_EQ((*result)->diagnostics.clientNAT->natType, "offline") << "what the probe found";
        } else {
            EXPECT_FALSE(result);
            advanceTo(600ms);
            ASSERT_TRUE(result && !*result);
            EXPECT_EQ(result->error().code, -101);
        }
    }
}

TEST_F(ClientPunchDialerTest, OffersThatDoNotCountOrNameNoUsableRelay) {
    settings.relayEndpoint = "198.51.100.9:9478";
    dial(request(8));
    markReady();
    answerPublications();
    // This dial's own sender ID: its own request read back, not an offer.
    deliverOffer({.senderID = publishedRequests().at(0).senderID,
                  .natType = "cone",
                  .publicIPv4 = hostPublic,
                  .publicPort = 41000});
    EXPECT_TRUE(sendTimes(hostPublic, 41000).empty());
    deliverOffer({.natType = "cone", .publicIPv4 = hostPublic, .publicPort = 41000, .relayEndpoint = "no-port"});
    advanceTo(1500ms);
    EXPECT_FALSE(sendTimes(hostPublic, 41000).empty());
    EXPECT_TRUE(sendTimes("198.51.100.9", 9478, true).empty()) << "no fall-back to the default relay";
}

TEST_F(ClientPunchDialerTest, CancelEndsTheDial) {
    dial(request(8));
    handle->cancel();
    runtime.runUntilIdle();
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().kind, PunchDialError::Kind::cancelled);
    EXPECT_GE(socket->closes, 1);
}

}  // namespace
}  // namespace client_punch_dialer_test
}  // namespace orvane
