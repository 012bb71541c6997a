#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bridge/KeychainKorvellBridgeStore.h"
#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/bridge/KorvellBridgeServer.h"
#include "core/bridge/KorvellRealtimePacket.h"
#include "platform/net/InMemoryNetwork.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/core/bridge/support/BridgePrinting.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::testing {

// What the owner's callbacks saw, in order. `calls` names every call:
// "pointer", "gamepad:true", "gamepad:false", "input", "status".
// Callbacks may come from several threads at once, hence the lock.
struct BridgeRecorder {
    mutable std::mutex lock;
    std::vector<std::string> calls;
    std::vector<InputEvent> events;
    std::vector<KorvellBridgeStatus> statuses;

    void record(std::string call) {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }
    // Everything seen so far, emptied.
    std::vector<std::string> takeCalls() {
        std::lock_guard guard(lock);
        return std::exchange(calls, {});
    }
    std::vector<InputEvent> takeEvents() {
        std::lock_guard guard(lock);
        return std::exchange(events, {});
    }
    std::vector<KorvellBridgeStatus> takeStatuses() {
        std::lock_guard guard(lock);
        return std::exchange(statuses, {});
    }

    void install(KorvellBridgeServer& server) {
        server.setOnPointerActivity([this] { record("pointer"); });
        server.setOnGamepadActivity([this](bool active) { record(active ? "gamepad:true" : "gamepad:false"); });
        server.setOnForwardInput([this](const InputEvent& event) {
            std::lock_guard guard(lock);
            calls.push_back("input");
            events.push_back(event);
        });
        server.setOnStatusChanged([this](const KorvellBridgeStatus& status) {
            std::lock_guard guard(lock);
            calls.push_back("status");
            statuses.push_back(status);
        });
    }
};

// A bridge server on virtual time over a real device store and record folder
// in a temporary folder, with a fixed address scan and an in-memory network
// for flows.
template <typename RuntimeType = VirtualRuntime>
class BridgeServerFixtureOn : public ::testing::Test {
  protected:
    static constexpr std::string_view storeService = "com.orvane.bridge.test";
    static constexpr std::string_view storeAccount = "pairedDevices";

    static KorvellBridgePairedDevice device(std::string id, std::string name, double lastSeen = 1'767'225'600) {
        return {.deviceID = std::move(id),
                .deviceName = std::move(name),
                .secretBase64 = KorvellBridgeCrypto::generateSecretBase64(),
                .boundAt = 1'767'225'600,
                .lastSeen = lastSeen};
    }

    void pair(const std::vector<KorvellBridgePairedDevice>& devices) { store->saveDevices(devices); }

    std::shared_ptr<KorvellBridgeServer> makeServer() {
        auto server = KorvellBridgeServer::create({.runtime = runtime,
                                                   .store = store,
                                                   .addressScan = [] { return addresses(); },
                                                   .deviceRecordFolder = folder / "records"});
        recorder.install(*server);
        return server;
    }

    static HostAddressesSnapshot addresses() { return {.lanIPv4s = {"192.168.1.20", "10.0.0.7"}}; }

    // The stored list exactly as the store holds it.
    std::string storedText() const {
        auto bytes = secrets.read(storeService, storeAccount);
        return bytes && *bytes ? toString(**bytes) : "<absent>";
    }

    // A frame as the companion would seal it.
    static Bytes companionFrame(const KorvellBridgePairedDevice& device, const KorvellRealtimePacket& packet,
                                uint64_t seq) {
        const auto key = KorvellBridgeCrypto::deriveUDPSessionKey(device.secretBase64);
        return *packet.sealFrame(KorvellBridgeCrypto::deviceIDHash(device.deviceID), seq, *key,
                                 KorvellBridgeConstants::clientToServerSalt);
    }

    KorvellBridgeServer::DatagramArrival arrival(KorvellBridgeTrack track = KorvellBridgeTrack::release,
                                                 std::shared_ptr<UdpFlow> flow = nullptr) const {
        return {.track = track, .nowNs = runtime.clock().monotonicNs(), .flow = std::move(flow)};
    }

    // A flow of the in-memory network from `address`, as a realtime listener
    // would hand it over; what is sent on it shows in network.sentDatagrams().
    std::shared_ptr<UdpFlow> flowFrom(std::string address) {
        if (!listener) {
            listener = *network.makeUdpListener({.port = KorvellBridgeConstants::releaseUDPPort});
            listener->setNewFlowHandler([this](std::shared_ptr<UdpFlow> flow) { flows.push_back(std::move(flow)); });
            listener->start(runtime.makeQueue("test.flows"));
        }
        const size_t before = flows.size();
        network.deliverUdp(KorvellBridgeConstants::releaseUDPPort, {.address = std::move(address), .port = 50'000},
                           asBytes("hello"));
        drive();
        EXPECT_EQ(flows.size(), before + 1);
        return flows.empty() ? nullptr : flows.back();
    }

    void drive() {
        if constexpr (std::is_same_v<RuntimeType, VirtualRuntime>) runtime.runUntilIdle();
    }

    RuntimeType runtime;
    TemporaryFolder folder;
    SecretStore secrets{folder / "secrets"};
    std::shared_ptr<KeychainKorvellBridgeStore> store =
        std::make_shared<KeychainKorvellBridgeStore>(secrets, std::string(storeService), std::string(storeAccount));
    InMemoryNetwork network;
    std::shared_ptr<UdpListener> listener;
    std::vector<std::shared_ptr<UdpFlow>> flows;
    BridgeRecorder recorder;
};

using BridgeServerFixture = BridgeServerFixtureOn<VirtualRuntime>;

}  // namespace orvane::testing
