#include "host/stream/StreamWindowLock.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>

#include "core/rail/WindowDriftRestorePolicy.h"
#include "host/stream/WindowLock.h"
#include "platform/system/SystemLog.h"

namespace orvane {

namespace {

const SystemLog windowLockLog{"com.vardel.orvane.mac", "WindowLock"};

}  // namespace

StreamWindowLock::StreamWindowLock(const std::shared_ptr<StreamSessionPort>& session, const StreamServices& services,
                                   std::shared_ptr<StreamState> state)
    : session_(*session), weakSession_(session), services_(services), state_(std::move(state)) {}

WindowLockMoment StreamWindowLock::noteMoment() const {
    const auto& services = services_;
    return {.focusSequence = services.windowRail ? services.windowRail->currentFocusSequence() : 0,
            .interactionUptime =
                state_->withState([](const StreamStateView& s) { return s.streaming.lastUserInteractionUptime; }),
            .uptime = std::chrono::nanoseconds(session_.runtime().clock().monotonicNs())};
}

void StreamWindowLock::complete(const Completion& done) {
    if (done.resume.mirrorRefit) {
        for (const auto delay : mirrorRefitRepeatDelays) {
            scheduleDelayedMirrorRefit(delay, done.sequence, false, done.moment, *done.resume.mirrorRefit);
        }
    }
    if (done.isStart) {
        // No window of the machine is streamed in these modes.
        const auto mode = done.working.mode;
        if (mode != CaptureMode::isolatedSeat && mode != CaptureMode::trackpadOnly) resume(done);
        return;
    }
    if (done.windowsMoved && done.resume.anchor) {
        for (const auto delay : updateLockCheckDelays) scheduleWindowLockCheck(delay, done.moment, *done.resume.anchor);
    }
}

void StreamWindowLock::resume(const Completion& done) {
    const auto& services = services_;
    if (!services.windowLock) return;
    const auto saved =
        services.reconnectAnchors ? services.reconnectAnchors->recentReconnectAnchor(savedAnchorMaxAge) : std::nullopt;
    const auto& requestedApp = done.working.appBundleID;
    const auto requestedWindow = done.working.windowID;
    const auto source = WindowDriftRestorePolicy::resolveConnectRestoreTarget({
        .explicitWindowID = requestedWindow,
        .explicitBundleID = requestedApp ? std::optional<std::string_view>(*requestedApp) : std::nullopt,
        .livePreMirrorAnchorID =
            done.livePreMirrorAnchor ? std::optional<std::string_view>(done.livePreMirrorAnchor->id) : std::nullopt,
        .savedPreTeardownAnchorID = saved ? std::optional<std::string_view>(saved->item.id) : std::nullopt,
        .savedAgeSeconds = saved ? saved->age.count() : std::numeric_limits<double>::infinity(),
        .maxSavedTTLSeconds = static_cast<double>(savedAnchorMaxAge.count()),
    });
    std::optional<OVRailWindowItem> anchor;
    switch (source) {
        case WindowConnectRestoreSource::explicitRequest:
            anchor = services.windowLock->resolveWindowLockTarget(
                requestedApp ? std::optional<std::string_view>(*requestedApp) : std::nullopt, requestedWindow,
                done.resume.wasPaused);
            break;
        case WindowConnectRestoreSource::livePreMirror: anchor = done.livePreMirrorAnchor; break;
        case WindowConnectRestoreSource::savedPreTeardownFallback: anchor = saved->item; break;
        case WindowConnectRestoreSource::none: break;
    }
    if (!anchor) return;
    windowLockLog.log("[WindowLock] resumeAnchor={}#{} (source={} reqBid={} reqWid={} wasPaused={})",
                      windowLockLogField(anchor->bundleID), anchor->windowNumber, toString(source),
                      requestedApp ? windowLockLogField(*requestedApp) : std::string("nil"),
                      requestedWindow ? std::to_string(*requestedWindow) : std::string("nil"),
                      done.resume.wasPaused ? 1 : 0);
    for (const auto delay : startLockCheckDelays) scheduleWindowLockCheck(delay, done.moment, *anchor);
}

void StreamWindowLock::scheduleWindowLockCheck(std::chrono::milliseconds delay, const WindowLockMoment& moment,
                                               const OVRailWindowItem& anchor) {
    session_.semanticQueue()->asyncAfter(delay,
                                         [weak = weakSession_, services = services_, state = state_, moment, anchor] {
                                             const auto session = weak.lock();
                                             if (!session || !nobodyActedSince(*session, services, *state, moment))
                                                 return;
                                             services.windowRail->restoreFrontmostWindowIfDrifted(anchor);
                                         });
}

void StreamWindowLock::scheduleDelayedMirrorRefit(std::chrono::milliseconds delay, uint64_t sequence,
                                                  bool ignoreSequence, const WindowLockMoment& moment,
                                                  const MirrorRefitRequest& request) {
    session_.semanticQueue()->asyncAfter(
        delay, [weak = weakSession_, services = services_, state = state_, sequence, ignoreSequence, moment, request] {
            const auto session = weak.lock();
            if (!session) return;
            const bool current = state->withState([&](const StreamStateView& s) {
                return ignoreSequence || s.streaming.latestStreamConfigSeq == sequence;
            });
            if (!current || !nobodyActedSince(*session, services, *state, moment)) return;
            services.appCatalog->refitWindowsOnMirroredDisplay(request, [] {});
        });
}

bool StreamWindowLock::nobodyActedSince(StreamSessionPort& session, const StreamServices& services, StreamState& state,
                                        const WindowLockMoment& moment) {
    if (!session.isLive()) return false;
    if (!services.windowRail || !services.windowLock) return false;
    if (services.windowRail->currentFocusSequence() != moment.focusSequence) return false;
    const double interaction =
        state.withState([](const StreamStateView& s) { return s.streaming.lastUserInteractionUptime; });
    if (interaction > moment.interactionUptime) return false;
    return services.windowLock->noPhysicalInputSince(moment.uptime);
}

}  // namespace orvane
