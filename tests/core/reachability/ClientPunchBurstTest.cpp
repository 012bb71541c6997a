// The multi-socket burst on virtual time with scripted sockets.

#include "core/reachability/ClientPunchBurst.h"

#include <gtest/gtest.h>

#include "core/reachability/ClientPunchProbe.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/ScriptedBurstSockets.h"

namespace orvane {
namespace client_punch_burst_test {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedBurstSockets;

const std::string secret = "c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE=";
const Bytes nonce(16, 0x3C);

class ClientPunchBurstTest : public ::testing::Test {
  protected:
    ClientPunchBurstTest() { runtime.setWallMs(1'800'000'000'000); }

    Bytes hostPacket() const {
        const auto packet =
            PunchPacketWire::build(secret, nonce, PunchPacketWire::hostRole, 0, runtime.clock().wallUs());
        Bytes datagram = PacketHeader::make(PacketChannel::probe, {}, 0, 46, 0, 0).serialize();
        datagram.insert(datagram.end(), packet->begin(), packet->end());
        return datagram;
    }
    std::unique_ptr<ClientPunchBurst> start(ScriptedBurstSockets::Answer answer, size_t capacity = 220) {
        return ClientPunchBurst::start(
            runtime, {}, std::make_unique<ScriptedBurstSockets>(runtime, record, capacity, std::move(answer)),
            {.hitBox = hitBox,
             .target = {"203.0.113.5", 41000},
             .onDiagnostics = [this](const PunchDiagnosticsSnapshot& d) { stages.push_back(d.stage); },
             .probe = *ClientPunchProbe::build(PacketChannel::probe, secret, nonce, runtime.clock().wallUs()),
             .probeAck = *ClientPunchProbe::build(PacketChannel::probeAck, secret, nonce, runtime.clock().wallUs()),
             .secretKeyBase64 = secret,
             .nonce = nonce});
    }

    VirtualRuntime runtime;
    std::shared_ptr<ScriptedBurstSockets::Record> record = std::make_shared<ScriptedBurstSockets::Record>();
    std::shared_ptr<PunchHitBox> hitBox = PunchHitBox::make();
    std::vector<std::string> stages;
};

TEST_F(ClientPunchBurstTest, FourRoundsWithTwoSendsEachWhenNobodyAnswers) {
    const std::chrono::nanoseconds t0(runtime.clock().monotonicNs());
    auto burst = start(nullptr);
    runtime.runUntilIdle();
    runtime.advance(5s);
    EXPECT_EQ(record->openedPerRound, (std::vector<size_t>(4, 220)));
    EXPECT_EQ(record->closed, 880u);
    EXPECT_EQ(record->sends.size(), 4u * 220u * 2u);
    EXPECT_EQ(stages.size(), 4u);
    // Round 1 starts after 120 ms, its resend at 160 ms into it; round 2 at
    // the first check 1.05 s or more into round 1, which the 20 ms polls put at 1.06 s.
    EXPECT_EQ(record->sends.front().at - t0, 120ms);
    EXPECT_EQ(record->sends[220].at - t0, 280ms);
    EXPECT_EQ(record->sends[440].at - t0, 1180ms);
    EXPECT_FALSE(hitBox->hasValue());
}

TEST_F(ClientPunchBurstTest, AWinnerThatLosesTheRaceIsClosed) {
    // The main socket stores its hit while the burst's winner answers the host.
    auto burst =
        start([&](size_t number,
                  const ScriptedBurstSockets::Record::Send& sent) -> std::optional<ScriptedBurstSockets::Inbound> {
            const auto channel = PacketHeader::deserialize(sent.datagram)->channel;
            if (channel == PacketChannel::probeAck) {
                hitBox->set(PunchHit{nullptr, "203.0.113.5", 41000, false});
                return std::nullopt;
            }
            if (number != 3) return std::nullopt;
            return ScriptedBurstSockets::Inbound{{hostPacket(), "203.0.113.5", 41000}, sent.at + 100ms};
        });
    runtime.runUntilIdle();
    runtime.advance(2s);
    ASSERT_EQ(record->handedOver.size(), 1u);
    EXPECT_EQ(record->handedOver[0]->closes, 1) << "the burst's winner came second";
    EXPECT_EQ(hitBox->value()->socket, nullptr);
    EXPECT_EQ(record->openedPerRound.size(), 1u);
}

TEST_F(ClientPunchBurstTest, ACancelEndsTheRoundAndClosesItsSockets) {
    auto burst = start(nullptr, 100);
    runtime.runUntilIdle();
    runtime.advance(500ms);
    burst.reset();
    EXPECT_EQ(record->openedPerRound, (std::vector<size_t>{100}));
    EXPECT_EQ(record->closed, 100u);
}

}  // namespace
}  // namespace client_punch_burst_test
}  // namespace orvane
