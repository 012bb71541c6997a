#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EventLog.h"
#include "FakeHostSession.h"
#include "FakeNeighbours.h"
#include "FakePunchCoordinator.h"
#include "core/control/ControlFraming.h"
#include "core/crypto/SecureRandom.h"
#include "core/security/PairingCrypto.h"
#include "host/server/HostServer.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::testing {

// The frame of a hello that proves the server's pairing secret, with a fresh
// nonce: what a client sends first, and what lets it past the server's gate.
// `stampedAtMs`: a version-2 hello stamped then (Unix ms); none: version 1.
inline Bytes validHelloFrame(const HostServer& server, std::string deviceName = "Test iPhone",
                             std::optional<int64_t> stampedAtMs = std::nullopt) {
    ControlMessage::Hello hello{.deviceName = std::move(deviceName), .nonce = secureRandom(16)};
    const std::string secret = server.currentEndpointRecord().secretKeyBase64;
    if (stampedAtMs) {
        hello.capabilities.handshakeTimestampMs = *stampedAtMs;
        hello.authHMAC = *PairingCrypto::computeHandshakeHMACv2(secret, hello.nonce, hello.deviceName, *stampedAtMs);
    } else {
        hello.authHMAC = *PairingCrypto::computeHandshakeHMAC(secret, hello.nonce, hello.deviceName);
    }
    return *ControlFraming::encode(hello);
}

// A host server on fakes: every neighbour records into one EventLog, the
// stores live in a fresh folder, and the owner callbacks are recorded.
class ServerHarness {
  public:
    ServerHarness(Runtime& runtime, Network& network)
        : runtime(runtime),
          network(network),
          events(runtime.clock()),
          displays(std::make_shared<FakeVirtualDisplayManager>(events)),
          catalog(makeFakeAppCatalog(events)),
          fence(std::make_shared<FakeMouseFence>(events)),
          muteGuard(std::make_shared<FakeMuteGuard>(events)),
          windowLock(std::make_shared<FakeWindowLock>(events, runtime.makeQueue("test.windowlock"))),
          folders(AppFolders::underRoot(folder.path())),
          defaults(std::make_shared<UserDefaults>(folders.defaultsFile())),
          secrets(std::make_shared<SecretStore>(folders.secretsFolder())) {
        inspector->set({.lanIPv4s = {"192.168.1.10"}});
    }

    HostServer::Dependencies dependencies() {
        return {
            .runtime = runtime,
            .network = network,
            .sessionFactory = sessions,
            .virtualDisplayManager = displays,
            .windowCatalog = std::make_shared<FakeWindowCatalog>(),
            .appCatalog = catalog,
            .physicalMouseFence = fence,
            .audioMuteGuard = muteGuard,
            .nightShiftFilter = nightShift,
            .cloudSync = publishers,
            .beaconSync = publishers,
            .interfaceInspector = inspector,
            .windowRail = rail,
            .windowLock = windowLock,
            .processActivity = activity,
            .userDefaults = defaults,
            .secretStore = secrets,
            .folders = folders,
            .displayBounds =
                [](uint32_t) {
                    return std::optional<DisplayRect>(DisplayRect{0, 0, 2420, 1668});
                },
            .localizedHostName =
                [this] {
                    std::lock_guard guard(mutex_);
                    return localizedName;
                },
            .usbMuxConnector = usbMuxConnector,
            .makePunchCoordinator =
                [this](HostPunchCoordinatorConfig config) -> std::shared_ptr<HostPunchCoordinatorInterface> {
                if (punchCoordinatorFactory) return punchCoordinatorFactory(std::move(config));
                auto made = std::make_shared<FakePunchCoordinator>(std::move(config));
                std::lock_guard guard(mutex_);
                coordinators.push_back(made);
                return made;
            },
            .returnFreedMemory = [this] { ++memoryReturns; },
        };
    }

    // Makes the server (ports 0: ephemeral) and records its owner callbacks.
    std::shared_ptr<HostServer> makeServer(HostServer::Options options = {.controlPort = 0, .mediaPort = 0}) {
        auto made = HostServer::create(dependencies(), std::move(options));
        EXPECT_TRUE(made) << (made ? "" : made.error().description);
        if (!made) return nullptr;
        auto server = *made;
        server->onServerStateChanged = [this](const HostServerState& state) { record(states, state); };
        server->onLog = [this](const std::string& line) { record(logLines, line); };
        server->onTelemetryUpdated = [this](const HostSessionSnapshot& snapshot) { record(telemetry, snapshot); };
        server->onEndpointRecordUpdated = [this](const HostEndpointRecord& updated) { record(records, updated); };
        return server;
    }

    void setLocalizedName(std::optional<std::string> name) {
        std::lock_guard guard(mutex_);
        localizedName = std::move(name);
    }

    template <class T>
    std::vector<T> take(std::vector<T>& recorded) {
        std::lock_guard guard(mutex_);
        return std::exchange(recorded, {});
    }

    Runtime& runtime;
    Network& network;
    EventLog events;
    std::shared_ptr<FakeSessionFactory> sessions = std::make_shared<FakeSessionFactory>();
    std::shared_ptr<FakeVirtualDisplayManager> displays;
    std::shared_ptr<RecordingAppCatalog> catalog;
    std::shared_ptr<FakeMouseFence> fence;
    std::shared_ptr<FakeMuteGuard> muteGuard;
    std::shared_ptr<FakeNightShift> nightShift = std::make_shared<FakeNightShift>();
    std::shared_ptr<FakePublishers> publishers = std::make_shared<FakePublishers>();
    std::shared_ptr<FakeInterfaceInspector> inspector = std::make_shared<FakeInterfaceInspector>();
    std::shared_ptr<FakeWindowRail> rail = std::make_shared<FakeWindowRail>();
    std::shared_ptr<FakeWindowLock> windowLock;
    std::shared_ptr<ProcessActivity> activity = std::make_shared<ProcessActivity>();
    std::atomic<int> memoryReturns{0};
    TemporaryFolder folder;
    AppFolders folders;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<SecretStore> secrets;

    // The coordinators the server made, oldest first.
    std::shared_ptr<FakePunchCoordinator> coordinator() {
        std::lock_guard guard(mutex_);
        return coordinators.empty() ? nullptr : coordinators.back();
    }

    std::shared_ptr<StreamConnector> usbMuxConnector;
    // Makes the server's punch coordinators when set; recording fakes otherwise.
    HostPunchCoordinatorFactory punchCoordinatorFactory;
    std::vector<std::shared_ptr<FakePunchCoordinator>> coordinators;
    std::vector<HostServerState> states;
    std::vector<std::string> logLines;
    std::vector<HostSessionSnapshot> telemetry;
    std::vector<HostEndpointRecord> records;

  private:
    template <class T>
    void record(std::vector<T>& into, T value) {
        std::lock_guard guard(mutex_);
        into.push_back(std::move(value));
    }

    std::mutex mutex_;
    std::optional<std::string> localizedName{"Studio"};
};

}  // namespace orvane::testing
