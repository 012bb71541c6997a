#pragma once

// A harness that makes real sessions over in-memory transports on a
// VirtualRuntime, with the server's recording fakes as the shared services
// and the engine fakes of SessionEngineFakes.h as the session's own.

#include <fmt/format.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/control/USBControlFraming.h"
#include "core/security/PairingCrypto.h"
#include "host/session/DefaultHostSessionFactory.h"
#include "host/session/HostSession.h"
#include "host/stream/WorkspaceDisposal.h"
#include "platform/net/InMemoryStreamConnection.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/server/support/EventLog.h"
#include "tests/host/server/support/FakeNeighbours.h"
#include "tests/host/session/support/ControlFrames.h"
#include "tests/host/session/support/SessionEngineFakes.h"
#include "tests/host/stream/support/FakeUSBChannel.h"
#include "tests/host/stream/support/TestCrypto.h"

namespace orvane::testing {

// Everything a session test needs: virtual time, the shared fakes, the
// session's own fakes, and sessions made by the real factory.
class SessionHarness {
  public:
    struct Disconnect {
        std::string reason;
        friend bool operator==(const Disconnect&, const Disconnect&) = default;
    };

    explicit SessionHarness(Runtime* runtime = nullptr)
        : runtime_(runtime ? *runtime : virtualRuntime_),
          log(runtime_.clock()),
          displays(std::make_shared<FakeVirtualDisplayManager>(log)),
          appCatalog(makeFakeAppCatalog(log)),
          fence(std::make_shared<FakeMouseFence>(log)),
          muteGuard(std::make_shared<FakeMuteGuard>(log)),
          windowRail(std::make_shared<FakeWindowRail>()),
          restoreQueue(runtime_.makeQueue("restore")),
          windowLock(std::make_shared<FakeWindowLock>(log, restoreQueue)),
          seat(std::make_shared<FakeSeatManager>()) {}

    Runtime& runtime() { return runtime_; }
    VirtualRuntime& virtualRuntime() { return virtualRuntime_; }

    // What the harness's streams work on.
    StreamServices streamServices() {
        return {.virtualDisplayManager = displays,
                .windowCatalog = std::make_shared<FakeWindowCatalog>(),
                .appCatalog = appCatalog,
                .physicalMouseFence = fence,
                .audioMuteGuard = muteGuard,
                .windowRail = windowRail,
                .windowLock = windowLock,
                .isolatedSeatManager = seat,
                .displayBounds = [](uint32_t) {
                    return std::optional<DisplayRect>(DisplayRect{0, 0, 1600, 1000});
                }};
    }

    SessionServices services() {
        if (!refusedPeerLog) refusedPeerLog = std::make_shared<RefusedPeerLog>(runtime_.clock());
        return {.windowCatalog = std::make_shared<FakeWindowCatalog>(),
                .appCatalog = appCatalog,
                .physicalMouseFence = fence,
                .audioMuteGuard = muteGuard,
                .isolatedSeatManager = seat,
                .udpPathInspector = pathInspector,
                .supportedHardwareCodecs =
                    [] {
                        return std::vector<VideoCodecType>{VideoCodecType::hevcMain42210, VideoCodecType::hevcMain10,
                                                           VideoCodecType::hevcMain, VideoCodecType::h264High};
                    },
                .makeFallbackUDPConnection = [this](const FallbackUDPRequest& request,
                                                    std::shared_ptr<SerialQueue>) -> std::shared_ptr<UdpFlow> {
                    std::lock_guard guard(mutex_);
                    fallbackRequests.push_back(request);
                    return nullptr;
                },
                .refusedPeerLog = refusedPeerLog};
    }

    SessionEngineMakers makers() {
        return {
            .inputInjector = [this] { return injector; },
            .clipboardSync = [this] { return clipboard; },
            .semanticBridge = [this] { return std::make_shared<FakeSemanticBridge>(log); },
            .fileService = [this] { return fileService; },
            .streamController =
                [this](const std::shared_ptr<StreamSessionPort>& session) {
                    stream =
                        std::make_shared<RecordingStreamController>(log, session->lifecycle(), session->mediaLink());
                    stream->displaySource = [displays = displays] { return displays->listOnlineDisplays(); };
                    // The real disposal over the harness's fakes, as a live
                    // stream runs it (the closer calls it while the session is
                    // still there).
                    stream->onDispose = [this, port = session.get(), weak = std::weak_ptr<StreamController>(stream)](
                                            WorkspaceCloseRequest request) {
                        WorkspaceDisposal(*port).enqueue({std::move(request), weak.lock(), streamServices()});
                    };
                    return stream;
                },
            .workspaceController = [this](const std::shared_ptr<WorkspaceSessionPort>&,
                                          const std::shared_ptr<WorkspaceStreamPort>&) { return workspace; },
            .controlMessageHandler =
                useStandInDispatcher
                    ? std::function<void(SessionCore&, const ControlMessage&)>(
                          [this](SessionCore& core, const ControlMessage& message) { handle(core, message); })
                    : nullptr,
        };
    }

    DefaultHostSessionFactory& factory() {
        if (!factory_) factory_ = std::make_unique<DefaultHostSessionFactory>(runtime_, services(), makers());
        return *factory_;
    }

    HostSessionContext context() {
        return {.hostName = "Studio", .secretKeyBase64 = testSecret, .mediaPort = 9471, .isolatedSeatManager = seat};
    }

    // A TCP session and the test's end of its connection, from the harness's
    // factory or one the test made with its own services or engines.
    std::pair<std::shared_ptr<HostSession>, std::shared_ptr<InMemoryStreamPeer>> makeTcpSession(
        std::string address = "::ffff:192.168.1.20") {
        return makeTcpSession(factory(), std::move(address));
    }
    std::pair<std::shared_ptr<HostSession>, std::shared_ptr<InMemoryStreamPeer>> makeTcpSession(
        HostSessionFactory& from, std::string address = "::ffff:192.168.1.20") {
        auto [connection, peer] = InMemoryStreamConnection::makePair({.address = std::move(address), .port = 50000});
        auto session = std::static_pointer_cast<HostSession>(
            from.makeControlSession(connection, std::nullopt, context(), physicalInterfaceResolver));
        install(*session);
        return {session, peer};
    }

    std::shared_ptr<HostSession> makeSingleUDPSession() {
        auto session = std::static_pointer_cast<HostSession>(factory().makeSingleUDPSession(
            [this](ByteView datagram) {
                std::lock_guard guard(mutex_);
                rawSent.emplace_back(datagram.begin(), datagram.end());
                return true;
            },
            "203.0.113.9", NetworkPathKind::ipv4Punch, context()));
        install(*session);
        return session;
    }

    std::shared_ptr<HostSession> makeUSBSession(const std::shared_ptr<FakeUSBChannel>& channel) {
        auto session = std::static_pointer_cast<HostSession>(factory().makeUSBSession(channel, context()));
        install(*session);
        return session;
    }

    void install(HostSession& session) {
        HostSessionCallbacks callbacks;
        callbacks.onLog = [this](const std::string& line) { log.add("log: " + line); };
        callbacks.onValidateHandshakeNonce = [this](ByteView nonce, std::optional<int64_t>) {
            std::lock_guard guard(mutex_);
            return seenNonces.insert(Bytes(nonce.begin(), nonce.end())).second;
        };
        callbacks.onPrepareTakeover = [this](const std::shared_ptr<HostSessionInterface>&, const std::string& name,
                                             NetworkPathKind) { log.add("server.prepareTakeover(" + name + ")"); };
        callbacks.onAuthenticated = [this](const std::shared_ptr<HostSessionInterface>&, const std::string& name,
                                           NetworkPathKind) { log.add("server.authenticated(" + name + ")"); };
        callbacks.onDisconnected = [this](const std::shared_ptr<HostSessionInterface>&, const std::string& reason) {
            std::lock_guard guard(mutex_);
            disconnects.push_back({reason});
        };
        callbacks.onScheduleGraceTeardown = [this](std::optional<uint64_t> generation) {
            log.add("grace(" + generationText(generation) + ")");
        };
        session.setCallbacks(std::move(callbacks));
    }

    // The stand-in dispatcher: records every message and commits a hello
    // with the fixed test key, control staying plain.
    void handle(SessionCore& core, const ControlMessage& message) {
        {
            std::lock_guard guard(mutex_);
            dispatched.push_back(message);
        }
        const auto* hello = message.get<ControlMessage::Hello>();
        if (!hello || !commitOnHello) return;
        if (!core.control.commitAuthentication({.crypto = testCrypto(),
                                                .deviceName = hello->deviceName,
                                                .capabilities = hello->capabilities,
                                                .negotiatedConfig = negotiatedConfig})) {
            return;
        }
        core.control.sendWelcomeAndSwitchSealing(ControlMessage::Welcome{.hostName = "Studio"}, false);
    }

    std::vector<FallbackUDPRequest> fallbackRequestList() {
        std::lock_guard guard(mutex_);
        return fallbackRequests;
    }
    std::vector<Disconnect> disconnectList() {
        std::lock_guard guard(mutex_);
        return disconnects;
    }
    std::vector<ControlMessage> dispatchedMessages() {
        std::lock_guard guard(mutex_);
        return dispatched;
    }
    std::vector<Bytes> rawDatagrams() {
        std::lock_guard guard(mutex_);
        return rawSent;
    }
    bool logged(std::string_view text) const {
        for (const auto& name : log.names()) {
            if (name.find(text) != std::string::npos) return true;
        }
        return false;
    }

  private:
    VirtualRuntime virtualRuntime_;
    Runtime& runtime_;

  public:
    EventLog log;
    std::shared_ptr<FakeVirtualDisplayManager> displays;
    std::shared_ptr<RecordingAppCatalog> appCatalog;
    std::shared_ptr<FakeMouseFence> fence;
    std::shared_ptr<FakeMuteGuard> muteGuard;
    std::shared_ptr<FakeWindowRail> windowRail;
    std::shared_ptr<SerialQueue> restoreQueue;
    std::shared_ptr<FakeWindowLock> windowLock;
    std::shared_ptr<FakeSeatManager> seat;
    std::shared_ptr<FakeInputInjector> injector = std::make_shared<FakeInputInjector>(log);
    // The latest session's stream.
    std::shared_ptr<RecordingStreamController> stream;
    std::shared_ptr<RecordingWorkspaceController> workspace = std::make_shared<RecordingWorkspaceController>(log);
    std::shared_ptr<FakeClipboardSync> clipboard = std::make_shared<FakeClipboardSync>(log);
    std::shared_ptr<FakeFileService> fileService = std::make_shared<FakeFileService>(log);
    // Set before the first session is made; none: nothing is pinned.
    std::shared_ptr<UdpPathInspector> pathInspector;

    // Off: the session's own dispatcher takes every message (set before the
    // first session is made).
    bool useStandInDispatcher = true;
    // Given to TCP sessions; resolves every name.
    PhysicalInterfaceResolver physicalInterfaceResolver = [](std::string_view name) {
        return std::optional<NetworkInterface>(NetworkInterface{.name = std::string(name), .index = 2});
    };
    bool commitOnHello = true;
    // How many nonces the owner's store was offered.
    size_t nonceClaims() {
        std::lock_guard guard(mutex_);
        return seenNonces.size();
    }
    StreamConfig negotiatedConfig = StreamConfig{.mode = CaptureMode::virtualMirror, .width = 1178, .height = 2556};

  private:
    std::mutex mutex_;
    std::vector<Disconnect> disconnects;
    std::vector<ControlMessage> dispatched;
    std::vector<Bytes> rawSent;
    std::set<Bytes> seenNonces;
    std::vector<FallbackUDPRequest> fallbackRequests;
    // Shared by every session of the harness, made with its first services.
    std::shared_ptr<RefusedPeerLog> refusedPeerLog;
    std::unique_ptr<DefaultHostSessionFactory> factory_;
};

}  // namespace orvane::testing
