// The whole-server operations: start, stop, disconnect, pairing-key reset,
// system sleep and wake.

#include <fmt/format.h>

#include <utility>

#include "core/common/Check.h"
#include "core/security/PairingCrypto.h"
#include "host/server/HostIdentityStore.h"
#include "host/server/HostServer.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

namespace {

constexpr std::string_view stopReason = "Server stopped";
constexpr std::string_view disconnectReason = "Disconnected by host";
constexpr std::string_view keyResetReason = "Pairing key reset";
constexpr std::string_view sleepActiveReason = "Mac 进入系统休眠，已自动断开并恢复本机声音";
constexpr std::string_view sleepPendingReason = "Mac system sleep";
constexpr std::string_view stoppedLine = "Orvane Host 服务已停止。";
constexpr std::string_view startRescueSkippedLine =
    "Start-up window rescue skipped: a client session is already active";
constexpr std::string_view keyResetLine = "配对密钥已重置，所有旧会话已断开。";
constexpr std::string_view sleepLine = "Mac 即将休眠：已自动断开串流并恢复本机发声。";
constexpr std::string_view fingerprintFileName = "build-fingerprint.txt";
constexpr std::string_view developmentFingerprint = "dev";

}  // namespace

void HostServer::start() {
    serverQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->runStartSequence();
    });
}

void HostServer::stop() {
    // Inline when already on the server queue (sync runs it there at once).
    serverQueue_->sync([this] { runStopSequence(); });
}

void HostServer::disconnectActiveClient() {
    serverQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->runDisconnect();
    });
}

void HostServer::resetPairingKey() {
    serverQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->runKeyReset();
    });
}

void HostServer::handleSystemWillSleep() {
    // Local audio comes back even when the server queue is busy.
    dependencies_.audioMuteGuard->restoreImmediately();
    if (serverQueue_->isCurrent()) return runSleepBody();
    auto finished = dependencies_.runtime.makeSignal();
    serverQueue_->async([weak = weak_from_this(), finished] {
        if (auto self = weak.lock()) self->runSleepBody();
        finished->notify();
    });
    (void)finished->waitFor(options_.sleepWaitLimit);
}

void HostServer::handleSystemDidWake() {
    serverQueue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && !self->activeSession()) self->dependencies_.audioMuteGuard->restoreImmediately();
    });
}

// ---- Sequences, on serverQueue.

void HostServer::runStartSequence() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    if (running()) return;
    if (auto failed = startControlListener()) return startFailed(message(*failed));
    if (auto failed = startMediaListener()) return startFailed(message(*failed));
    if (auto failed = startPunchCoordinator()) return startFailed(*failed);
    startPathMonitor();
    startUSBWatcher();
    const std::string fingerprint = buildFingerprint();
    writeBuildFingerprint(fingerprint);
    beginServing();
    log(listeningLine(fingerprint));
    auto rescueQueue = dependencies_.runtime.makeQueue("com.vardel.orvane.host.rescue", QualityOfService::utility);
    // The rescue brings back windows a previous run left off screen, and it
    // first puts back every window the catalog moved. A client that
    // reconnected within the delay may already have moved its app onto a
    // stage for its stream: that move is this run's, not a leftover, and the
    // session's own teardown puts it back.
    rescueQueue->asyncAfter(
        options_.rescueDelayAfterStart,
        [weak = weak_from_this(), displays = dependencies_.virtualDisplayManager, catalog = dependencies_.appCatalog] {
            if (auto self = weak.lock(); self && self->activeSession()) {
                self->log(std::string(startRescueSkippedLine));
                return;
            }
            const uint32_t active = displays->state().activeDisplayID;
            catalog->rescueOffscreenWindows(active == 0 ? std::nullopt : std::optional(active));
        });
    performEndpointRefresh(true);
}

// Only what really listens: the punch port when a coordinator runs. USB
// reaches the device through the daemon's socket, so it names the device's
// port and is not a listener of ours.
std::string HostServer::listeningLine(const std::string& fingerprint) const {
    std::string line = fmt::format("Orvane Host 已监听 TCP {} / UDP {}", boundControlPort(), boundMediaPort());
    if (const uint16_t punchPort = punchPeers_->boundPort()) line += fmt::format(" / IPv4 打洞 {}", punchPort);
    line += fmt::format(" / USB 直连 {} / build={}", options_.usbDevicePort, fingerprint);
    return line;
}

void HostServer::startFailed(const std::string& description) {
    // The owner sees `stopped` first, then the failure; the service never
    // ran, so the failure is its only line.
    runStopSequence();
    presence_.clientAbsent(HostServerState::error("监听端口启动失败: " + description));
    log("启动失败: " + description);
}

std::string HostServer::buildFingerprint() const {
    if (options_.buildFingerprint && !options_.buildFingerprint->empty()) return *options_.buildFingerprint;
    if (options_.bundleVersion) return *options_.bundleVersion;
    return std::string(developmentFingerprint);
}

void HostServer::writeBuildFingerprint(const std::string& fingerprint) const {
    const std::string contents = fingerprint + "\n";
    // A fingerprint that cannot be written changes nothing else.
    (void)AtomicFile::write(dependencies_.folders.dataFolder() / fingerprintFileName,
                            ByteView(reinterpret_cast<const uint8_t*>(contents.data()), contents.size()));
}

void HostServer::closeAll(const std::vector<std::shared_ptr<HostSessionInterface>>& sessions,
                          const std::string& reason) {
    for (const auto& session : sessions) {
        if (session) session->close(reason, VirtualWorkspaceClosePolicy::tearDownImmediately, true);
    }
}

void HostServer::reportIdle(bool wasRunning) {
    if (onTelemetryUpdated) onTelemetryUpdated(HostSessionSnapshot::idle());
    presence_.clientAbsent(wasRunning ? HostServerState::listening() : HostServerState::stopped());
}

void HostServer::runStopSequence() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    std::shared_ptr<HostSessionInterface> active;
    std::vector<std::shared_ptr<HostSessionInterface>> pending;
    std::vector<std::shared_ptr<HostSessionInterface>> punched;
    std::vector<std::shared_ptr<UdpFlow>> flows;
    bool wasRunning = false;
    {
        std::lock_guard guard(stateLock_);
        wasRunning = std::exchange(isRunning_, false);
        active = std::exchange(activeSession_, nullptr);
        pending = pendingSessions_.takeAll();
    }
    flows = mediaDoor_->takeFlows();
    punched = punchPeers_->takeSessions();
    grace_->cancel();
    handBack_.captureVirtualWorkspace();
    closeAll({active}, std::string(stopReason));
    closeAll(pending, std::string(stopReason));
    closeAll(punched, std::string(stopReason));
    for (const auto& flow : flows) flow->cancel();
    closeDoors();
    handBack_.restoreAfterStop();
    reportIdle(false);
    // A stop repeats its clean-up every time (the tray's quit and the
    // program's exit both stop), but the service stopped only once.
    if (wasRunning) log(std::string(stoppedLine));
}

void HostServer::runDisconnect() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    std::shared_ptr<HostSessionInterface> active;
    bool wasRunning = false;
    {
        std::lock_guard guard(stateLock_);
        active = std::exchange(activeSession_, nullptr);
        wasRunning = isRunning_;
    }
    grace_->cancel();
    if (active) {
        // The session is no longer the active one when its end is reported,
        // so the user's disconnect is logged here.
        log(tcpLogTexts().disconnectedLine(std::string(disconnectReason), *active));
        closeAll({active}, std::string(disconnectReason));
    } else if (dependencies_.virtualDisplayManager->state().activeDisplayID != 0) {
        handBack_.cleanUpLeftOverDisplay(true);
    }
    dependencies_.audioMuteGuard->restoreImmediately();
    reportIdle(wasRunning);
}

void HostServer::runKeyReset() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    const HostIdentity identity{.hostID = hostID_, .secretKeyBase64 = PairingCrypto::generateSecretKeyBase64()};
    HostIdentityStore store(dependencies_.userDefaults, dependencies_.secretStore, dependencies_.folders.dataFolder());
    if (auto saved = store.save(identity); !saved) {
        // A secret that is not kept would come back as the old one at the
        // next launch: the reset does not happen.
        log("Pairing key reset failed, the old key stays: " + saved.error().description);
        return;
    }
    HostEndpointRecord record;
    std::shared_ptr<HostSessionInterface> active;
    std::vector<std::shared_ptr<HostSessionInterface>> pending;
    bool wasRunning = false;
    {
        std::lock_guard guard(stateLock_);
        secretKeyBase64_ = identity.secretKeyBase64;
        active = std::exchange(activeSession_, nullptr);
        pending = pendingSessions_.takeAll();
        wasRunning = isRunning_;
    }
    record = endpoints_->rekey(identity.secretKeyBase64);
    grace_->cancel();
    dependencies_.appCatalog->clearSuspendedVirtualWorkspace();
    closeAll({active}, std::string(keyResetReason));
    closeAll(pending, std::string(keyResetReason));
    log(std::string(keyResetLine));
    if (onEndpointRecordUpdated) onEndpointRecordUpdated(record);
    reportIdle(wasRunning);
    // The beacon too, and by force: the one published before is sealed under
    // the revoked secret, so clients holding the new one could not read it.
    publish(record, true);
}

void HostServer::runSleepBody() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    grace_->cancel();
    handBack_.captureVirtualWorkspace();
    std::shared_ptr<HostSessionInterface> active;
    std::vector<std::shared_ptr<HostSessionInterface>> pending;
    bool wasRunning = false;
    {
        std::lock_guard guard(stateLock_);
        active = std::exchange(activeSession_, nullptr);
        pending = pendingSessions_.takeAll();
        wasRunning = isRunning_;
    }
    closeAll({active}, std::string(sleepActiveReason));
    closeAll(pending, std::string(sleepPendingReason));
    if (active) {
        dependencies_.audioMuteGuard->restoreImmediately();
        log(std::string(sleepLine));
        reportIdle(wasRunning);
        return;
    }
    if (dependencies_.virtualDisplayManager->state().activeDisplayID != 0) handBack_.cleanUpLeftOverDisplay(false);
    dependencies_.audioMuteGuard->restoreImmediately();
}

}  // namespace orvane
