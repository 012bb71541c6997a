#pragma once

// Fakes of a session's own engines and of a USB channel, and a harness that
// makes real sessions over in-memory transports on a VirtualRuntime, with the
// server's recording fakes as the shared services.

#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/control/ControlFraming.h"
#include "core/control/USBControlFraming.h"
#include "core/security/PairingCrypto.h"
#include "host/session/DefaultHostSessionFactory.h"
#include "host/session/HostSession.h"
#include "platform/net/InMemoryStreamConnection.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/server/support/EventLog.h"
#include "tests/host/server/support/FakeNeighbours.h"
#include "tests/host/stream/support/FakeInputInjector.h"
#include "tests/host/stream/support/FakeUSBChannel.h"
#include "tests/host/stream/support/TestCrypto.h"

namespace orvane::testing {

// The workspace side, recording every call into the event log.
class RecordingWorkspaceController final : public WorkspaceController {
  public:
    explicit RecordingWorkspaceController(EventLog& log) : log_(log) {}

    void runFocusOrLaunchAppJob(JobContext&, const ControlMessage::FocusOrLaunchApp& request) override {
        log_.add("workspace.focusOrLaunch(" + request.bundleID + ")");
    }
    void runSplitStageJob(JobContext&, const ControlMessage::SetSplitStage&) override {
        log_.add("workspace.splitStage");
    }
    void runResizeWindowJob(JobContext&, const ControlMessage::ResizeWindow&) override { log_.add("workspace.resize"); }
    void ensureWindowRailListener() override { log_.add("workspace.ensureRailListener"); }
    void scheduleWindowRailPush(bool preferLocked, bool force) override {
        log_.add(fmt::format("workspace.railPush(locked={}, force={})", preferLocked, force));
    }
    void focusWindowRailItem(const std::string& id) override { log_.add("workspace.focusRail(" + id + ")"); }
    void closeWindowRailItem(const std::string& id) override { log_.add("workspace.closeRail(" + id + ")"); }
    void scheduleFocusProbes(bool force, std::optional<ScreenPoint>, std::chrono::milliseconds fast,
                             std::chrono::milliseconds settle) override {
        log_.add(fmt::format("workspace.focusProbes(force={}, {}, {})", force, fast.count(), settle.count()));
    }
    void installWorkspaceObservers() override { log_.add("workspace.installObservers"); }
    void removeWorkspaceObservers() override { log_.add("workspace.removeObservers"); }

  private:
    EventLog& log_;
};

// The streaming side, recording every lifecycle call into the event log.
class RecordingStreamController final : public StreamController {
  public:
    explicit RecordingStreamController(EventLog& log) : log_(log) {}

    void wirePipelineCallbacks() override { log_.add("stream.wire"); }
    void rotationTraceStep(const std::string& line) override { log_.add("stream.trace(" + line + ")"); }
    void applyStreamConfig(JobContext&, const StreamConfig&, bool, uint64_t) override { log_.add("stream.apply"); }
    bool applyCapturePipeline(JobContext&, const StreamConfig&, bool forceRestart, uint64_t sequence,
                              bool skipSequenceCheck) override {
        log_.add(
            fmt::format("stream.applyCapture(restart={}, seq={}, skip={})", forceRestart, sequence, skipSequenceCheck));
        return true;
    }
    void runPauseStreamJob(JobContext&) override { log_.add("stream.pause"); }
    void runStopStreamJob(JobContext&) override { log_.add("stream.stop"); }
    void requestKeyframe(bool) override { log_.add("stream.requestKeyframe"); }
    void forceKeyframeOnNextFrame() override { log_.add("stream.forceKeyframe"); }
    void handleLanLinkMetrics(const LanLinkMetrics&) override { log_.add("stream.lanLinkMetrics"); }
    void forceCursorShapeResend() override { log_.add("stream.forceCursorShape"); }
    void handleNack(uint32_t frameID, const std::vector<uint16_t>& missing) override {
        log_.add(fmt::format("stream.nack({}: {})", frameID, fmt::join(missing, ",")));
    }
    BitrateFeedbackDecision bitrateFeedback(const BitrateFeedbackSample& sample) override {
        log_.add(fmt::format("stream.bitrateFeedback(send={})", sample.actualSendKbps));
        std::lock_guard guard(mutex_);
        return nextDecision;
    }
    int64_t sampleWanSendRateKbps() override { return 1234; }
    void updateEncoderBitrate(int64_t kbps) override { log_.add(fmt::format("stream.bitrate({})", kbps)); }
    void statisticsTick() override { log_.add("stream.tick"); }
    void detachPipelineCallbacks() override { log_.add("stream.detach"); }
    void resetWindowMagnetWatch() override { log_.add("stream.resetMagnet"); }
    void stopPacers() override { log_.add("stream.stopPacers"); }
    void stopCursorTracker() override { log_.add("stream.stopCursor"); }
    void invalidateEncoders() override { log_.add("stream.invalidateEncoders"); }
    void stopCapture(std::function<void()> done) override {
        log_.add("stream.stopCapture");
        if (done) done();
    }
    StreamEngineFigures engineFigures() const override {
        std::lock_guard guard(mutex_);
        return figures;
    }
    void setFigures(StreamEngineFigures value) {
        std::lock_guard guard(mutex_);
        figures = value;
    }
    void setNextDecision(BitrateFeedbackDecision decision) {
        std::lock_guard guard(mutex_);
        nextDecision = decision;
    }

  private:
    EventLog& log_;
    mutable std::mutex mutex_;
    StreamEngineFigures figures{};
    BitrateFeedbackDecision nextDecision{};
};

class FakeClipboardSync final : public ClipboardSyncInterface {
  public:
    explicit FakeClipboardSync(EventLog& log) : log_(log) {}
    void start() override { log_.add("clipboard.start"); }
    void stop() override { log_.add("clipboard.stop"); }
    void setLocalChangeHandlers(LocalTextChanged onText, LocalImageChanged onImage) override {
        onLocalText = std::move(onText);
        onLocalImage = std::move(onImage);
    }
    void applyRemoteText(const std::string& text) override { log_.add("clipboard.text(" + text + ")"); }
    void applyRemoteImage(const Bytes& data, const std::string& mimeType,
                          std::function<void(bool)> completion) override {
        log_.add(fmt::format("clipboard.image({}, {})", data.size(), mimeType));
        if (completion) completion(imageApplies);
    }
    void applyRemoteFiles(const std::vector<std::string>& paths, std::function<void(bool)> completion) override {
        log_.add(fmt::format("clipboard.filesOnly({})", paths.size()));
        if (completion) completion(true);
    }
    void applyRemoteFilesAndPaste(const std::vector<std::string>& paths, bool autoPaste,
                                  std::function<void()> injectPaste) override {
        log_.add(fmt::format("clipboard.files({}, autoPaste={})", paths.size(), autoPaste));
        if (autoPaste && injectPaste) injectPaste();
    }

    std::atomic<bool> imageApplies{true};
    LocalTextChanged onLocalText;
    LocalImageChanged onLocalImage;

  private:
    EventLog& log_;
};

class FakeSemanticBridge final : public AccessibilitySemanticBridgeInterface {
  public:
    explicit FakeSemanticBridge(EventLog& log) : log_(log) {}
    MenuBarReading fetchMenuBarTree(const std::optional<std::string>& bundleID) override {
        log_.add("bridge.menuBar(" + bundleID.value_or("front") + ")");
        return {.appName = "Finder", .bundleID = "com.apple.finder"};
    }
    bool invokeMenuItem(const std::string& bundleID, const std::string& path) override {
        log_.add("bridge.invoke(" + bundleID + ", " + path + ")");
        return true;
    }

  private:
    EventLog& log_;
};

// The Mac's files: one folder, and reads of a scripted size.
class FakeFileService final : public MacFileServiceInterface {
  public:
    explicit FakeFileService(EventLog& log) : log_(log) {}
    DirectoryListing listDirectory(const std::string& path, bool) override {
        log_.add("files.list(" + path + ")");
        return {.directoryPath = path,
                .parentPath = "/Users",
                .entries = {MacFileEntry{.path = path + "/mac.txt", .name = "mac.txt"}}};
    }
    FileReadResult readFileData(const std::string& path, std::optional<int64_t>) override {
        log_.add("files.read(" + path + ")");
        return {.fileName = "photo.png", .mimeType = "image/png", .data = Bytes(readBytes.load(), 0x42)};
    }
    FileSaveResult saveUploadedFile(const std::string& directory, const std::string& name, const Bytes&,
                                    bool) override {
        log_.add("files.save(" + directory + "/" + name + ")");
        return {.savedPath = directory + "/" + name};
    }

    std::atomic<size_t> readBytes{16};

  private:
    EventLog& log_;
};

// A connection to a peer that never reads: sends are taken and never
// complete, nothing is ever received.
class StalledConnection final : public StreamConnection {
  public:
    void setStateHandler(StateHandler) override {}
    void start(std::shared_ptr<SerialQueue>) override {}
    void receive(size_t, size_t, ReceiveCompletion) override {}
    void send(Bytes bytes, SendCompletion) override { unsent += bytes.size(); }
    void sendGathered(Bytes head, Bytes body, SendCompletion) override { unsent += head.size() + body.size(); }
    void cancel() override { cancelled = true; }
    const NetEndpoint& remoteEndpoint() const override { return remote; }
    std::optional<std::string> pathInterfaceName() const override { return std::nullopt; }

    NetEndpoint remote{"192.168.1.20", 5000};
    std::atomic<size_t> unsent{0};
    std::atomic<bool> cancelled{false};
};

// The client's side of a handshake the stand-in handler commits: the
// test key of TestCrypto.h.
inline ControlMessage helloMessage(std::string deviceName = "iPad Pro") {
    return ControlMessage::Hello{.deviceName = std::move(deviceName), .nonce = Bytes(16, 1)};
}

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

    SessionServices services() {
        if (!refusedPeerLog) refusedPeerLog = std::make_shared<RefusedPeerLog>(runtime_.clock());
        return {.virtualDisplayManager = displays,
                .windowCatalog = std::make_shared<FakeWindowCatalog>(),
                .appCatalog = appCatalog,
                .physicalMouseFence = fence,
                .audioMuteGuard = muteGuard,
                .nightShiftFilter = nullptr,
                .isolatedSeatManager = seat,
                .windowRail = windowRail,
                .windowLock = windowLock,
                .udpPathInspector = pathInspector,
                .displayBounds =
                    [](uint32_t) {
                        return std::optional<DisplayRect>(DisplayRect{0, 0, 1600, 1000});
                    },
                .supportedHardwareCodecs =
                    [] {
                        return std::vector<VideoCodecType>{VideoCodecType::hevcMain42210, VideoCodecType::hevcMain10,
                                                           VideoCodecType::hevcMain, VideoCodecType::h264High};
                    },
                .isProcessTrustedForAccessibility = [this] { return accessibilityTrusted.load(); },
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
            .streamController = [this](const std::shared_ptr<StreamSessionPort>&) { return stream; },
            .workspaceController = [this](SessionCore&) { return workspace; },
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
            from.makeControlSession(connection, context(), physicalInterfaceResolver));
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
        callbacks.onValidateHandshakeNonce = [this](ByteView nonce) {
            std::lock_guard guard(mutex_);
            return nonceStoreInstalled && seenNonces.insert(Bytes(nonce.begin(), nonce.end())).second;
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
    // with the fixed test key (sealing when `sealOnHello`).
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
        if (welcomeOnHello) {
            core.control.sendWelcomeAndSwitchSealing(ControlMessage::Welcome{.hostName = "Studio"}, sealOnHello);
        }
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
    std::shared_ptr<RecordingStreamController> stream = std::make_shared<RecordingStreamController>(log);
    std::shared_ptr<RecordingWorkspaceController> workspace = std::make_shared<RecordingWorkspaceController>(log);
    std::shared_ptr<FakeClipboardSync> clipboard = std::make_shared<FakeClipboardSync>(log);
    std::shared_ptr<FakeFileService> fileService = std::make_shared<FakeFileService>(log);
    // Set before the first session is made; none: nothing is pinned.
    std::shared_ptr<UdpPathInspector> pathInspector;

    // Off: the session's own dispatcher takes every message (set before the
    // first session is made).
    bool useStandInDispatcher = true;
    bool nonceStoreInstalled = true;
    // Given to TCP sessions; resolves every name.
    PhysicalInterfaceResolver physicalInterfaceResolver = [](std::string_view name) {
        return std::optional<NetworkInterface>(NetworkInterface{.name = std::string(name), .index = 2});
    };
    std::atomic<bool> accessibilityTrusted{true};
    bool commitOnHello = true;
    bool welcomeOnHello = true;
    bool sealOnHello = false;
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

// The bare JSON of a message, as a USB control frame or a reliable message carries it.
inline Bytes jsonBytes(const ControlMessage& message) {
    const auto json = *message.encode();
    return Bytes(json.begin(), json.end());
}

// Plain frames for a TCP peer.
inline Bytes plainFrame(const ControlMessage& message) { return *ControlFraming::encode(message); }

// Every message in what the host sent, opened with `crypto` when sealed.
inline std::vector<ControlMessage> hostMessages(const Bytes& stream, const PairingCrypto* crypto = nullptr) {
    std::vector<ControlMessage> messages;
    Bytes buffer = stream;
    for (;;) {
        auto next = ControlFraming::decodeNextLenient(
            buffer, {.maxFrameBytes = ControlFraming::defaultMaxFrameBytes, .crypto = crypto, .isHostToClient = true});
        if (!next || !*next) break;
        messages.push_back(**next);
    }
    return messages;
}

}  // namespace orvane::testing
