#include "host/capture/VirtualDisplayWindowMagnet.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr WindowListQuery onScreenWindows{.onScreenOnly = true, .excludeDesktopElements = true};

DisplayRect displayRect(const Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

}  // namespace

std::shared_ptr<VirtualDisplayWindowMagnet> VirtualDisplayWindowMagnet::create(Parts parts) {
    return std::make_shared<VirtualDisplayWindowMagnet>(Passkey{}, std::move(parts));
}

VirtualDisplayWindowMagnet::VirtualDisplayWindowMagnet(Passkey, Parts parts)
    : runtime_(parts.runtime),
      appCatalog_(std::move(parts.appCatalog)),
      windowServer_(std::move(parts.windowServer)),
      workspace_(std::move(parts.workspace)),
      accessibility_(std::move(parts.accessibility)),
      workQueue_(runtime_.makeQueue("com.vardel.orvane.windowmagnet", QualityOfService::userInitiated)) {}

VirtualDisplayWindowMagnet::~VirtualDisplayWindowMagnet() {
    std::shared_ptr<TimerSource> timer;
    {
        std::lock_guard lock(lock_);
        timer = resetWatchStateLocked();
    }
    if (timer) timer->cancel();
}

MonotonicTime VirtualDisplayWindowMagnet::now() const { return runtime_.clock().monotonicNow(); }

double VirtualDisplayWindowMagnet::clampedDuration(double durationSeconds) {
    if (std::isnan(durationSeconds)) return Tuning::maximumWatchDurationSeconds;
    return std::clamp(durationSeconds, Tuning::minimumWatchDurationSeconds, Tuning::maximumWatchDurationSeconds);
}

bool VirtualDisplayWindowMagnet::isMostlyOnStage(const Rect& window, const Rect& stage) {
    const Rect overlap = window.intersection(stage);
    const double share = overlap.width * overlap.height / std::max(window.width * window.height, 1.0);
    return share >= Tuning::alreadyOnStageShare;
}

std::shared_ptr<TimerSource> VirtualDisplayWindowMagnet::resetWatchStateLocked() {
    isActive_ = false;
    virtualDisplayID_ = 0;
    virtualBounds_ = {};
    ++watchGeneration_;
    baselineWindowIDs_.clear();
    alreadyPulledWindowIDs_.clear();
    return std::move(watchTimer_);
}

void VirtualDisplayWindowMagnet::activate(uint32_t displayID, Rect bounds) {
    if (displayID == 0 || !(bounds.width >= Tuning::minimumStageWidth) ||
        !(bounds.height >= Tuning::minimumStageHeight)) {
        deactivate();
        return;
    }
    auto current = currentOnscreenWindowIDs();
    std::shared_ptr<TimerSource> timer;
    {
        std::lock_guard lock(lock_);
        isActive_ = true;
        virtualDisplayID_ = displayID;
        virtualBounds_ = bounds;
        ++watchGeneration_;
        timer = std::move(watchTimer_);
        baselineWindowIDs_ = std::move(current);
    }
    if (timer) timer->cancel();
}

void VirtualDisplayWindowMagnet::deactivate() {
    std::shared_ptr<TimerSource> timer;
    {
        std::lock_guard lock(lock_);
        timer = resetWatchStateLocked();
    }
    if (timer) timer->cancel();
}

void VirtualDisplayWindowMagnet::armWatchForNewWindow(double durationSeconds) {
    const MonotonicTime trigger = now();
    double stageWidth;
    {
        std::lock_guard lock(lock_);
        if (!isActive_ || virtualDisplayID_ == 0) return;
        stageWidth = virtualBounds_.width;
    }
    if (stageWidth < Tuning::minimumStageWidth || !accessibility_->isProcessTrusted()) return;
    workQueue_->async([weak = weak_from_this(), trigger, durationSeconds] {
        if (auto self = weak.lock()) self->beginWatch(trigger, durationSeconds);
    });
}

void VirtualDisplayWindowMagnet::beginWatch(MonotonicTime trigger, double durationSeconds) {
    auto fresh = currentOnscreenWindowIDs();
    uint64_t generation;
    std::shared_ptr<TimerSource> old;
    {
        std::lock_guard lock(lock_);
        if (!isActive_) return;
        // A running watch keeps its older baseline, so a window that opened
        // since the first click is still new to the extended watch.
        if (!watchTimer_) baselineWindowIDs_ = std::move(fresh);
        lastClientTriggerTime_ = trigger;
        generation = ++watchGeneration_;
        old = std::move(watchTimer_);
    }
    if (old) old->cancel();

    const MonotonicTime deadline = trigger + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::duration<double>(clampedDuration(durationSeconds)));
    auto timer = runtime_.makeTimer(workQueue_);
    timer->setHandler([weak = weak_from_this(), generation, trigger, deadline] {
        if (auto self = weak.lock()) self->watchTick(generation, trigger, deadline);
    });
    bool current;
    {
        std::lock_guard lock(lock_);
        current = generation == watchGeneration_ && isActive_;
        if (current) watchTimer_ = timer;
    }
    if (!current) {
        timer->cancel();
        return;
    }
    timer->schedule(Tuning::scanInterval, Tuning::scanInterval, Tuning::scanLeeway);
}

void VirtualDisplayWindowMagnet::watchTick(uint64_t generation, MonotonicTime trigger, MonotonicTime deadline) {
    const MonotonicTime tickTime = now();
    std::shared_ptr<TimerSource> ended;
    std::optional<Rect> stage;
    std::set<uint32_t> baseline, pulled;
    {
        std::lock_guard lock(lock_);
        if (generation != watchGeneration_) return;  // a newer watch or a reset took over
        if (!isActive_ || lastPhysicalHostInputTime_ > trigger || tickTime >= deadline) {
            ended = std::move(watchTimer_);
        } else {
            stage = virtualBounds_;
            baseline = baselineWindowIDs_;
            pulled = alreadyPulledWindowIDs_;
        }
    }
    if (ended) ended->cancel();
    if (!stage) return;

    for (const auto& candidate : scanForNewWindows(*stage, baseline, pulled)) {
        {
            // Tried once only, whatever the catalog answers.
            std::lock_guard lock(lock_);
            baselineWindowIDs_.insert(candidate.windowID);
            alreadyPulledWindowIDs_.insert(candidate.windowID);
        }
        pull(candidate, *stage);
    }
}

void VirtualDisplayWindowMagnet::pull(const NewWindowCandidate& candidate, const Rect& stage) {
    appCatalog_->moveExistingWindowToVirtualDisplay({.windowID = candidate.windowID,
                                                     .pid = candidate.pid,
                                                     .bundleID = candidate.bundleID,
                                                     .targetBounds = displayRect(stage)},
                                                    [weak = weak_from_this()](bool moved) {
                                                        if (!moved) return;
                                                        auto self = weak.lock();
                                                        if (!self) return;
                                                        if (auto callback = self->onWindowPulled()) callback();
                                                    });
}

void VirtualDisplayWindowMagnet::cancelPendingWatch() {
    std::shared_ptr<TimerSource> timer;
    {
        std::lock_guard lock(lock_);
        ++watchGeneration_;
        timer = std::move(watchTimer_);
    }
    if (timer) timer->cancel();
}

void VirtualDisplayWindowMagnet::noteWindowAlreadyManaged(uint32_t windowID) {
    std::lock_guard lock(lock_);
    baselineWindowIDs_.insert(windowID);
    alreadyPulledWindowIDs_.insert(windowID);
}

void VirtualDisplayWindowMagnet::notePhysicalHostActivity() {
    const MonotonicTime activityTime = now();
    std::shared_ptr<TimerSource> timer;
    {
        std::lock_guard lock(lock_);
        lastPhysicalHostInputTime_ = activityTime;
        if (watchTimer_) {
            ++watchGeneration_;
            timer = std::move(watchTimer_);
        }
    }
    if (timer) timer->cancel();
}

void VirtualDisplayWindowMagnet::setOnWindowPulled(std::function<void()> callback) {
    std::lock_guard lock(lock_);
    onWindowPulled_ = std::move(callback);
}

std::function<void()> VirtualDisplayWindowMagnet::onWindowPulled() const {
    std::lock_guard lock(lock_);
    return onWindowPulled_;
}

std::set<uint32_t> VirtualDisplayWindowMagnet::currentOnscreenWindowIDs() const {
    std::set<uint32_t> ids;
    auto entries = windowServer_->windowList(onScreenWindows);
    if (!entries) return ids;
    for (const auto& entry : *entries) {
        if (entry.layer == 0 && entry.number) ids.insert(*entry.number);
    }
    return ids;
}

std::vector<VirtualDisplayWindowMagnet::NewWindowCandidate> VirtualDisplayWindowMagnet::scanForNewWindows(
    const Rect& stage, const std::set<uint32_t>& baseline, const std::set<uint32_t>& pulled) const {
    std::vector<NewWindowCandidate> candidates;
    auto entries = windowServer_->windowList(onScreenWindows);
    if (!entries) return candidates;
    const int32_t hostPid = workspace_->ownPid();
    // The cheap tests first: windows seen before the watch never reach the
    // application lookup.
    for (const auto& entry : *entries) {
        if (entry.layer != 0 || !entry.number || !entry.ownerPid || *entry.ownerPid == hostPid || !entry.bounds)
            continue;
        const uint32_t windowID = *entry.number;
        if (baseline.contains(windowID) || pulled.contains(windowID)) continue;
        const Rect bounds = *entry.bounds;
        if (!(bounds.width >= Tuning::minimumCandidateWidth && bounds.height >= Tuning::minimumCandidateHeight))
            continue;
        if (isMostlyOnStage(bounds, stage)) continue;
        const auto app = workspace_->runningApplication(*entry.ownerPid);
        if (!app || app->activationPolicy != ActivationPolicy::regular || app->isTerminated || !app->bundleIdentifier ||
            app->bundleIdentifier->empty() ||
            std::ranges::find(excludedBundleIDs, *app->bundleIdentifier) != excludedBundleIDs.end()) {
            continue;
        }
        const bool untitled = !entry.name || entry.name->empty();
        if (untitled && bounds.x == 0 && bounds.y == 0 && bounds.width >= Tuning::phantomWidth &&
            bounds.height >= Tuning::phantomHeight) {
            continue;  // a full-screen surface without a title, not a window
        }
        candidates.push_back({windowID, *entry.ownerPid, *app->bundleIdentifier, bounds});
    }
    return candidates;
}

}  // namespace orvane
