// The rail shared with the sibling apps of the same user (one state file and
// a notification), the change listeners, and the activations the rail learns
// from the workspace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/crypto/SecureRandom.h"
#include "host/rail/RailWindowRules.h"
#include "host/rail/WindowRailEngine.h"
#include "platform/store/AtomicFile.h"
#include "platform/system/SystemLog.h"

namespace orvane {

namespace {

const SystemLog railSharingLog{"com.vardel.orvane.mac", "WindowRail"};

using Payload = OVSharedEcosystemWindowRailPayload;

// The bytes of a regular file of ours, at most maxBytes, opened without
// following a link or waiting on a pipe; the refusal's reason otherwise
// (empty for a missing file, which is simply no state yet).
std::expected<std::string, std::string> readOwnSmallFile(const std::filesystem::path& file, size_t maxBytes) {
    struct stat folder {};
    if (::lstat(file.parent_path().c_str(), &folder) != 0) return std::unexpected(std::string());
    if (!S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() || (folder.st_mode & 022) != 0) {
        return std::unexpected("the folder is not ours alone");
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::unexpected(std::string());
        return std::unexpected(std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat info {};
    std::string text;
    std::string refusal;
    if (::fstat(fd, &info) != 0) {
        refusal = "cannot stat";
    } else if (!S_ISREG(info.st_mode)) {
        refusal = "not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        refusal = "not our file";
    } else if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        refusal = "larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        text.resize(maxBytes + 1);
        size_t filled = 0;
        for (;;) {
            const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                refusal = std::string("cannot read: ") + std::strerror(errno);
                break;
            }
            if (got == 0) break;
            filled += static_cast<size_t>(got);
            if (filled == text.size()) {
                refusal = "larger than " + std::to_string(maxBytes) + " bytes";
                break;
            }
        }
        text.resize(filled);
    }
    ::close(fd);
    if (!refusal.empty()) return std::unexpected(refusal);
    return text;
}

}  // namespace

std::filesystem::path WindowRailEngine::stateFilePath() const {
    if (ecosystemFolder_.empty()) return {};
    return ecosystemFolder_ / Payload::stateFileName;
}

std::optional<Payload> WindowRailEngine::readSharedPayload() const {
    const auto path = stateFilePath();
    if (path.empty()) return std::nullopt;
    auto text = readOwnSmallFile(path, Payload::maxFileBytes);
    if (!text) {
        if (!text.error().empty()) railSharingLog.log("[WindowRail] shared rail state ignored: {}", text.error());
        return std::nullopt;
    }
    auto payload = Payload::decodedText(*text);
    if (!payload) railSharingLog.log("[WindowRail] shared rail state ignored: not a rail state");
    return payload;
}

std::string WindowRailEngine::addChangeListener(std::function<void()> callback) {
    std::string token = randomUUIDString();
    {
        std::lock_guard guard(listenersLock_);
        listeners_[token] = std::move(callback);
    }
    bool pending = false;
    {
        std::lock_guard guard(pendingEcosystemHydrateLock_);
        pending = std::exchange(pendingEcosystemHydrate_, false);
    }
    if (pending) scheduleEcosystemHydrate();
    return token;
}

void WindowRailEngine::removeChangeListener(const std::string& token) {
    std::lock_guard guard(listenersLock_);
    listeners_.erase(token);
}

bool WindowRailEngine::hasListeners() const {
    std::lock_guard guard(listenersLock_);
    return !listeners_.empty();
}

void WindowRailEngine::notifyChangeListeners() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard guard(listenersLock_);
        for (const auto& [token, callback] : listeners_) callbacks.push_back(callback);
    }
    for (const auto& callback : callbacks) {
        if (callback) callback();
    }
}

void WindowRailEngine::startContinuousTracking() {
    {
        std::lock_guard guard(trackingStartedLock_);
        if (trackingStarted_) return;
        trackingStarted_ = true;
    }
    {
        std::lock_guard guard(pendingEcosystemHydrateLock_);
        pendingEcosystemHydrate_ = true;
    }
    const std::weak_ptr<WindowRailEngine> weak = weak_from_this();
    std::optional<DistributedNotificationCenter::ObserverToken> ecosystemToken;
    if (notificationCenter_ && !ecosystemFolder_.empty()) {
        const int32_t ownSender = notificationCenter_->processId();
        ecosystemToken = notificationCenter_->addObserver(
            std::string(Payload::notificationName), [weak, ownSender](const DistributedNotification& notification) {
                // The sender is the one the transport vouches for.
                if (notification.senderPid == ownSender) return;
                if (const auto engine = weak.lock()) engine->scheduleEcosystemHydrate();
            });
    }
    const auto workspaceToken = workspace_->addObserver([weak](WorkspaceNotification notification, int32_t pid) {
        if (notification != WorkspaceNotification::didActivateApplication) return;
        if (const auto engine = weak.lock()) engine->noteExternalAppActivation(pid);
    });
    std::lock_guard guard(trackingStartedLock_);
    globalEcosystemObserver_ = ecosystemToken;
    globalWorkspaceObserver_ = workspaceToken;
}

void WindowRailEngine::publishSharedRailState(bool synchronously, MonotonicTime now) {
    Payload payload;
    {
        std::lock_guard guard(railStateLock_);
        payload = railState_.exportSharedPayload(ownPid_, now);
    }
    if (stateFilePath().empty()) return;
    if (!synchronously) {
        ecosystemSyncQueue_->async([weak = weak_from_this(), payload = std::move(payload)] {
            if (const auto engine = weak.lock()) engine->writeSharedPayload(payload);
        });
        return;
    }
    // sync() runs inline when already on the queue.
    ecosystemSyncQueue_->sync([&] { writeSharedPayload(payload); });
}

void WindowRailEngine::writeSharedPayload(const Payload& payload) {
    const auto text = payload.encodedText();
    if (!text) return;
    // A failed write is silent: readers find the previous file and reject it
    // as not newer.
    (void)AtomicFile::write(stateFilePath(), asBytes(*text), AtomicFile::privateFileMode);
    if (notificationCenter_) notificationCenter_->post(std::string(Payload::notificationName));
}

void WindowRailEngine::scheduleEcosystemHydrate() {
    if (!hasListeners()) {
        std::lock_guard guard(pendingEcosystemHydrateLock_);
        pendingEcosystemHydrate_ = true;
        return;
    }
    uint64_t gen = 0;
    {
        std::lock_guard guard(hydrateGenLock_);
        gen = ++hydrateGeneration_;
    }
    const auto current = [gen](const WindowRailEngine& engine) {
        std::lock_guard guard(engine.hydrateGenLock_);
        return engine.hydrateGeneration_ == gen;
    };
    ecosystemSyncQueue_->async([weak = weak_from_this(), gen, current] {
        const auto engine = weak.lock();
        if (!engine || !current(*engine)) return;
        auto payload = engine->readSharedPayload();
        if (!payload || payload->senderPID == engine->ownPid_) return;
        engine->railQueue_->async([weak, gen, current, payload = std::move(*payload)] {
            const auto again = weak.lock();
            if (!again || !current(*again)) return;
            again->applyEcosystemPayload(payload, gen);
        });
    });
}

void WindowRailEngine::applyEcosystemPayload(const Payload& payload, uint64_t generation) {
    if (!hasListeners()) {
        std::lock_guard guard(pendingEcosystemHydrateLock_);
        pendingEcosystemHydrate_ = true;
        return;
    }
    const MonotonicTime now = this->now();
    const auto live = enumerateRealRailWindowsWithCGIDs();
    {
        std::lock_guard guard(hydrateGenLock_);
        if (hydrateGeneration_ != generation) return;
    }
    bool applied = false;
    {
        std::lock_guard guard(railStateLock_);
        applied = railState_.applySharedPayload(payload, live.items, now);
    }
    if (!applied) return;
    const MonotonicTime stepAt = payload.lastStepAt();
    if (payload.isLocked && now >= stepAt && now - stepAt < lockDuration) {
        std::lock_guard guard(metaStateLock_);
        activation_.lastRailActivation = now;
    }
    notifyChangeListeners();
}

bool WindowRailEngine::siblingLockIsFresh(MonotonicTime now) const {
    // The sibling's stamp may run this far ahead of our clock reading.
    static constexpr std::chrono::milliseconds stampLead{500};
    const auto payload = readSharedPayload();
    if (!payload) return false;
    const MonotonicTime stepAt = payload->lastStepAt();
    return payload->version == Payload::currentVersion && payload->senderPID != ownPid_ && payload->isLocked &&
           stepAt <= now && now - stepAt < lockDuration && now >= payload->updatedAt() - stampLead;
}

void WindowRailEngine::noteExternalAppActivation(int32_t pid) {
    if (pid <= 0 || pid == ownPid_) return;
    if (const auto app = workspace_->runningApplication(pid);
        app && app->bundleIdentifier && RailWindowRules::isEcosystemBundleID(*app->bundleIdentifier)) {
        return;
    }
    const MonotonicTime now = this->now();
    if (siblingLockIsFresh(now)) {
        {
            std::lock_guard guard(metaStateLock_);
            activation_.lastRailActivation = now;
        }
        scheduleEcosystemHydrate();
        return;
    }
    uint64_t gen = 0;
    {
        std::lock_guard guard(metaStateLock_);
        if (now - activation_.lastRailActivation < railActivationQuiet) return;
        const auto recent = activation_.recentPIDs.find(pid);
        if (recent != activation_.recentPIDs.end() && now - recent->second < recentPIDQuiet) return;
        gen = activation_.generation;
    }
    {
        std::lock_guard guard(railStateLock_);
        if (railState_.lockedActivePID(now) == pid) return;
    }
    if (!hasListeners()) return;
    railQueue_->async([weak = weak_from_this(), pid, gen] {
        if (const auto engine = weak.lock()) engine->recordExternalActivation(pid, gen);
    });
}

void WindowRailEngine::recordExternalActivation(int32_t pid, uint64_t generation) {
    const auto live = enumerateRealRailWindowsWithCGIDs();
    const auto id = probes_.resolveActiveWindowID(live.items, pid);
    if (!id) return;
    const MonotonicTime now = this->now();
    if (siblingLockIsFresh(now)) return;
    {
        std::lock_guard guard(metaStateLock_);
        if (activation_.generation != generation || now - activation_.lastRailActivation < railActivationQuiet) {
            return;
        }
        const auto recent = activation_.recentPIDs.find(pid);
        if (recent != activation_.recentPIDs.end() && now - recent->second < recentPIDQuiet) return;
    }
    const int32_t front = frontPID();
    if (front > 0 && front != pid && front != ownPid_) return;
    {
        std::lock_guard guard(railStateLock_);
        if (railState_.lockedActivePID(now) == pid) return;
        railState_.recordExternalFocus(*id, now);
    }
    publishSharedRailState(false, now);
}

}  // namespace orvane
