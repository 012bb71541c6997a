// The bridge server's state and lifecycle, its watchdog, unpairing and its
// behaviour under two threads. Frames here are sealed by our own packet code;
// KorvellBridgeServerRealtimeTest drives the same paths with the reference
// companion's frames.

#include "core/bridge/KorvellBridgeServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/common/Base64.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/core/bridge/support/BridgeServerFixture.h"

namespace orvane {
namespace korvell_bridge_server_test {
namespace {

using namespace std::chrono_literals;
using Packet = KorvellRealtimePacket;
using Calls = std::vector<std::string>;

const Packet padOn{Packet::GamepadState{.flags = 0x01, .buttons = 0x0010}};
const Packet pressLeft{Packet::Button{.button = 0, .action = 0, .clickState = 1}};
const Packet move{Packet::Move{.dx = 3, .dy = 4}};

InputEvent padReleased(uint16_t seq) {
    return InputEvent::gamepadState({.flags = GamepadFlags{GamepadFlags::releaseAll}, .seq = seq});
}
const InputEvent padDisconnected = InputEvent::gamepadControl(false, GamepadProfile::xbox360);
const InputEvent leftUp = InputEvent::mouseButton(0, false, -1, -1, 1);

std::vector<std::string> idsAndSecrets(std::vector<KorvellBridgePairedDevice> devices) {
    std::vector<std::string> result;
    for (const auto& device : devices) result.push_back(device.deviceID + " " + device.secretBase64);
    std::sort(result.begin(), result.end());
    return result;
}

class KorvellBridgeServerTest : public testing::BridgeServerFixture {
  protected:
    KorvellBridgeServer::WallTime wallNow() const {
        return KorvellBridgeServer::WallTime(std::chrono::microseconds(runtime.clock().wallUs()));
    }
    void forgetCallbacks() {
        recorder.takeCalls();
        recorder.takeEvents();
        recorder.takeStatuses();
    }
};

TEST_F(KorvellBridgeServerTest, KeepsTheValidRecordsAndTheLaterDuplicateAndSavesEachOnce) {
    const auto padA = device("pad-a", "Pad A", 100);
    auto shortSecret = device("short", "Short", 200);
    shortSecret.secretBase64 = base64Encode(Bytes(31, 7));
    auto unpadded = device("unpadded", "Unpadded", 300);
    unpadded.secretBase64.pop_back();  // 32 bytes without the final "="
    const auto dupEarlier = device("dup", "Earlier", 400);
    const auto dupLater = device("dup", "Later", 50);
    const auto padB = device("pad-b", "Pad B", 500);
    pair({padA, shortSecret, unpadded, dupEarlier, padB, dupLater});

    auto server = makeServer();
    EXPECT_EQ(server->currentStatus().pairedDevices, (std::vector{padB, padA, dupLater}));  // newest first
    EXPECT_TRUE(recorder.takeCalls().empty());  // nothing published at construction

    // Only the kept record's key opens frames for its ID; the others cannot send.
    EXPECT_FALSE(server->processIncomingUDPDatagram(companionFrame(dupEarlier, move, 1), arrival()));
    EXPECT_FALSE(server->processIncomingUDPDatagram(companionFrame(unpadded, move, 1), arrival()));
    auto shortKeyed = device("short", "Short");  // any key: the device is unknown
    EXPECT_FALSE(server->processIncomingUDPDatagram(companionFrame(shortKeyed, move, 1), arrival()));
    EXPECT_FALSE(server->processIncomingUDPDatagram(companionFrame(dupLater, move, 1), arrival()));
    EXPECT_EQ(server->currentStatus().acceptedPackets, 1u);
    EXPECT_EQ(server->currentStatus().rejectedPackets, 3u);

    server->unpairDevice("pad-b");
    const auto stored = decodeKorvellDeviceList(storedText());
    ASSERT_TRUE(stored) << storedText();
    EXPECT_EQ(idsAndSecrets(*stored), idsAndSecrets({padA, dupLater}));
}

TEST_F(KorvellBridgeServerTest, StartRestartPinAndStopFollowOneScript) {
    auto server = makeServer();
    KorvellBridgeStatus status = server->currentStatus();
    EXPECT_FALSE(status.isRunning);
    EXPECT_EQ(status.pairingPin, "");
    EXPECT_EQ(status.pairingExpiresAt, KorvellBridgeStatus::distantPast);
    EXPECT_EQ(status.localIPv4, "192.168.1.20");

    // First start: a PIN for 300 s, the default ports, one publication.
    server->start(false);
    auto published = recorder.takeStatuses();
    ASSERT_EQ(published.size(), 1u);
    status = published[0];
    EXPECT_TRUE(status.isRunning);
    EXPECT_FALSE(status.allowAWDLPeerToPeer);
    ASSERT_EQ(status.pairingPin.size(), 6u);
    EXPECT_TRUE(std::all_of(status.pairingPin.begin(), status.pairingPin.end(), ::isdigit));
    EXPECT_EQ(status.pairingExpiresAt, wallNow() + 300s);
    EXPECT_EQ(std::tuple(status.releaseTCPPort, status.releaseUDPPort, status.devTCPPort, status.devUDPPort),
              std::tuple(19801, 19802, 19811, 19812));
    EXPECT_EQ(status.pairingURI(KorvellBridgeTrack::dev, {}),
              "korvell-dev://pair?c=" + status.pairingPin +
                  "&h=192.168.1.20&p=19811&u=19812&n=iPad%20%E2%86%92%20iPad%20Orvane&os=mac");
    const std::string pin = status.pairingPin;
    const auto expiry = status.pairingExpiresAt;

    // The same flag again does nothing.
    server->start(false);
    EXPECT_TRUE(recorder.takeStatuses().empty());

    // The other flag restarts with the valid PIN.
    runtime.advance(100s);
    server->start(true);
    published = recorder.takeStatuses();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published[0].isRunning);
    EXPECT_TRUE(published[0].allowAWDLPeerToPeer);
    EXPECT_EQ(published[0].pairingPin, pin);
    EXPECT_EQ(published[0].pairingExpiresAt, expiry);

    // Stopping keeps PIN and flag; stopping again publishes again.
    server->stop();
    server->stop();
    published = recorder.takeStatuses();
    ASSERT_EQ(published.size(), 2u);
    for (const auto& stopped : published) {
        EXPECT_FALSE(stopped.isRunning);
        EXPECT_TRUE(stopped.allowAWDLPeerToPeer);
        EXPECT_EQ(stopped.pairingPin, pin);
        EXPECT_EQ(stopped.pairingURI(KorvellBridgeTrack::release, {}), std::nullopt);
    }

    // 300 s after it was made the PIN has expired: the next start makes another.
    runtime.advance(200s);
    server->start(true);
    published = recorder.takeStatuses();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].pairingExpiresAt, wallNow() + 300s);

    // Rotating works while stopped and publishes the stopped state.
    server->stop();
    recorder.takeStatuses();
    const std::string rotated = server->rotatePairingPin(wallNow() + 5s);
    published = recorder.takeStatuses();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_FALSE(published[0].isRunning);
    EXPECT_EQ(published[0].pairingPin, rotated);
    EXPECT_EQ(published[0].pairingExpiresAt, wallNow() + 305s);

    // A callback may call back into the server.
    bool reentered = false;
    server->setOnStatusChanged([&](const KorvellBridgeStatus&) {
        if (std::exchange(reentered, true)) return;
        EXPECT_EQ(server->currentStatus().pairingPin, rotated);
        server->unpairDevice("nobody");
    });
    server->updateRemoteContext({.hostName = "Studio"});
    EXPECT_FALSE(reentered);  // a new context publishes nothing
    server->stop();
    EXPECT_TRUE(reentered);
}

TEST_F(KorvellBridgeServerTest, TheDeadManRuleReleasesThePadAtOnePointTwoSecondsAheadOfADueButton) {
    const auto pad = device("pad", "Pad");
    pair({pad});
    auto server = makeServer();
    const uint64_t t0 = runtime.clock().monotonicNs();
    server->processIncomingUDPDatagram(companionFrame(pad, padOn, 1), {.nowNs = t0});
    EXPECT_EQ(recorder.takeCalls(), (Calls{"gamepad:true", "input", "input", "status"}));
    server->processIncomingUDPDatagram(companionFrame(pad, pressLeft, 2), {.nowNs = t0});
    EXPECT_EQ(recorder.takeCalls(), (Calls{"pointer", "input"}));
    forgetCallbacks();

    EXPECT_TRUE(server->flushStaleHeldButtons(t0 + 1'190'000'000, 8, 1.2).empty());
    EXPECT_TRUE(recorder.takeCalls().empty());
    const std::vector<InputEvent> padRelease{padReleased(2), padDisconnected};
    EXPECT_EQ(server->flushStaleHeldButtons(t0 + 1'200'000'000, 8, 1.2), padRelease);
    EXPECT_EQ(recorder.takeCalls(), (Calls{"input", "input", "gamepad:false"}));
    EXPECT_EQ(recorder.takeEvents(), padRelease);

    // Both rules due at once: the pad's events first, one activity report.
    const uint64_t t1 = t0 + 2'000'000'000;
    server->processIncomingUDPDatagram(companionFrame(pad, padOn, 3), {.nowNs = t1});
    forgetCallbacks();
    const std::vector<InputEvent> bothReleased{padReleased(4), padDisconnected, leftUp};
    EXPECT_EQ(server->flushStaleHeldButtons(t1 + 8'000'000'000, 8, 1.2), bothReleased);
    EXPECT_EQ(recorder.takeCalls(), (Calls{"input", "input", "input", "gamepad:false"}));
    EXPECT_TRUE(server->flushStaleHeldButtons(t1 + 9'000'000'000, 8, 1.2).empty());

    // A reference later than now (a clock gone back) releases nothing.
    server->processIncomingUDPDatagram(companionFrame(pad, padOn, 5), {.nowNs = t1 + 20'000'000'000});
    EXPECT_TRUE(server->flushStaleHeldButtons(t1 + 9'000'000'000, 8, 1.2).empty());
}

TEST_F(KorvellBridgeServerTest, TheWatchdogReleasesPublishesAndForgetsASilentCompanionOnVirtualTime) {
    const auto pad = device("pad", "Pad");
    pair({pad});
    auto server = makeServer();
    server->start(false);
    server->processIncomingUDPDatagram(companionFrame(pad, padOn, 1), arrival());
    ASSERT_EQ(recorder.takeStatuses().back().connectedDeviceName, "Pad");
    forgetCallbacks();

    runtime.advance(800ms);  // two ticks: the pad is 0.8 s quiet
    EXPECT_TRUE(recorder.takeCalls().empty());
    runtime.advance(400ms);  // the third tick: released, and a periodic publication
    EXPECT_EQ(recorder.takeCalls(), (Calls{"input", "input", "gamepad:false", "status"}));
    EXPECT_EQ(recorder.takeEvents(), (std::vector{padReleased(2), padDisconnected}));
    recorder.takeStatuses();

    // A move at 1.3 s keeps the same companion; silence counts from it.
    runtime.advance(100ms);
    server->processIncomingUDPDatagram(companionFrame(pad, move, 2), arrival());
    forgetCallbacks();
    runtime.advance(9900ms);  // 9.9 s of silence: still connected, every third tick publishes
    auto published = recorder.takeStatuses();
    EXPECT_EQ(published.size(), 8u);
    for (const auto& status : published) EXPECT_EQ(status.connectedDeviceName, "Pad");
    runtime.advance(600ms);  // 10.5 s: forgotten at the tick of 10.3 s, published at once
    published = recorder.takeStatuses();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].connectedDeviceName, std::nullopt);
    EXPECT_EQ(published[0].connectedTrack, std::nullopt);
    forgetCallbacks();
    runtime.advance(5s);
    EXPECT_TRUE(recorder.takeCalls().empty());

    // Stopped, the watchdog is gone: a pad left on is not released by time.
    server->stop();
    server->processIncomingUDPDatagram(companionFrame(pad, padOn, 3), arrival());
    forgetCallbacks();
    runtime.advance(5s);
    EXPECT_TRUE(recorder.takeCalls().empty());

    // Teardown runs stop(): the releases, then a stopped status.
    server.reset();
    EXPECT_EQ(recorder.takeCalls(), (Calls{"input", "input", "gamepad:false", "status"}));
    EXPECT_FALSE(recorder.takeStatuses().at(0).isRunning);
}

TEST_F(KorvellBridgeServerTest, UnpairingADeviceForgetsTheConnectedCompanionOnlyWhenItIsThatDevice) {
    const auto mine = device("phone-1", "iPhone");
    const auto other = device("phone-2", "iPhone");
    pair({mine, other});
    auto server = makeServer();
    const auto flow = flowFrom("192.168.1.50");
    server->processIncomingUDPDatagram(companionFrame(mine, pressLeft, 1), arrival(KorvellBridgeTrack::dev, flow));
    forgetCallbacks();

    // Another companion of the same name goes: ours stays connected.
    server->unpairDevice("phone-2");
    EXPECT_EQ(recorder.takeEvents(), std::vector{leftUp});  // held controls are released anyway
    auto published = recorder.takeStatuses();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].connectedDeviceName, "iPhone");
    EXPECT_EQ(published[0].connectedTrack, KorvellBridgeTrack::dev);
    EXPECT_EQ(published[0].pairedDevices.size(), 1u);
    EXPECT_EQ(idsAndSecrets(*decodeKorvellDeviceList(storedText())), idsAndSecrets({mine}));
    ASSERT_TRUE(server->sendRumble(9, 9, 100, std::nullopt));
    EXPECT_EQ(network.takeSentDatagrams().size(), 1u);  // still its active flow

    // An ID that is not paired: the store stays as it is; a status still goes out.
    const std::string before = storedText();
    server->unpairDevice("phone-2");
    EXPECT_EQ(storedText(), before);
    EXPECT_EQ(recorder.takeStatuses().size(), 1u);

    // Our own device goes: connected companion, flow and its frames with it.
    server->unpairDevice("phone-1");
    published = recorder.takeStatuses();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].connectedDeviceName, std::nullopt);
    EXPECT_EQ(published[0].connectedTrack, std::nullopt);
    EXPECT_EQ(server->sendRumble(9, 9, 100, std::nullopt), std::nullopt);
    EXPECT_FALSE(server->processIncomingUDPDatagram(companionFrame(mine, move, 2), arrival()));
    EXPECT_EQ(server->currentStatus().rejectedPackets, 1u);
    EXPECT_EQ(storedText(), "[]");
}

TEST_F(KorvellBridgeServerTest, UnpairingAllLeavesAnEmptyListThePinAndNoRecords) {
    const auto first = device("phone-1", "One");
    const auto second = device("phone-2", "Two");
    pair({first, second});
    auto server = makeServer();
    server->start(false);
    const std::string pin = server->currentStatus().pairingPin;
    ASSERT_TRUE(server->processIncomingUDPDatagram(
        companionFrame(first, Packet{Packet::Heartbeat{.seq = 1, .clientTimeMs = 2}}, 1), arrival()));
    server->processIncomingUDPDatagram(companionFrame(first, padOn, 2), arrival());
    runtime.runUntilIdle();
    const KorvellSendMarkStore records(folder / "records");
    const auto firstKey = *KorvellBridgeCrypto::deriveUDPSessionKey(first.secretBase64);
    ASSERT_TRUE(records.load(firstKey).value());
    ASSERT_TRUE(records.loadHighestAccepted(firstKey).value());
    forgetCallbacks();

    server->unpairAllDevices();
    EXPECT_EQ(storedText(), "[]");
    EXPECT_EQ(recorder.takeCalls(), (Calls{"input", "input", "gamepad:false", "status"}));
    const KorvellBridgeStatus status = server->currentStatus();
    EXPECT_EQ(status.pairingPin, pin);
    EXPECT_TRUE(status.pairedDevices.empty());
    EXPECT_EQ(status.connectedDeviceName, std::nullopt);
    EXPECT_EQ(status.acceptedPackets, 2u);
    // The records of the dropped keys are gone with them.
    EXPECT_EQ(records.load(firstKey).value(), std::nullopt);
    EXPECT_EQ(records.loadHighestAccepted(firstKey).value(), std::nullopt);
}

using KorvellBridgeServerThreadTest = testing::BridgeServerFixtureOn<ThreadRuntime>;

TEST_F(KorvellBridgeServerThreadTest, TwoThreadsFeedingTheSameThousandFramesGetEachAcceptedOnce) {
    const auto pad = device("pad", "Pad");
    pair({pad});
    auto server = makeServer();
    std::vector<Bytes> frames;
    for (uint64_t seq = 1; seq <= 1000; ++seq) frames.push_back(companionFrame(pad, move, seq));

    std::atomic<int> ready = 0;
    const auto feed = [&] {
        ++ready;
        while (ready.load() < 2) {}
        for (const Bytes& frame : frames) {
            server->processIncomingUDPDatagram(frame, {.nowNs = runtime.clock().monotonicNs()});
        }
    };
    std::thread first(feed);
    std::thread second(feed);
    first.join();
    second.join();
    const KorvellBridgeStatus status = server->currentStatus();
    EXPECT_EQ(status.acceptedPackets, 1000u);
    EXPECT_EQ(status.rejectedPackets, 1000u);
}

TEST_F(KorvellBridgeServerThreadTest, PublicationsNeverGoBackInTime) {
    auto server = makeServer();
    const auto base = KorvellBridgeServer::WallTime(std::chrono::microseconds(runtime.clock().wallUs()));
    std::thread rotating([&] {
        for (int i = 1; i <= 300; ++i) server->rotatePairingPin(base + std::chrono::seconds(i));
    });
    std::thread publishing([&] {
        for (int i = 0; i < 300; ++i) server->unpairDevice("nobody");
    });
    rotating.join();
    publishing.join();
    const auto published = recorder.takeStatuses();
    ASSERT_FALSE(published.empty());
    for (size_t i = 1; i < published.size(); ++i) {
        ASSERT_LE(published[i - 1].pairingExpiresAt, published[i].pairingExpiresAt) << "publication " << i;
    }
    EXPECT_EQ(published.back().pairingExpiresAt, base + 300s + 300s);
}

}  // namespace
}  // namespace korvell_bridge_server_test
}  // namespace orvane
