#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/common/Log.h"
#include "host/stream/CapturePipelinePolicy.h"
#include "host/stream/StreamConfigRun.h"
#include "platform/system/SystemLog.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

const SystemLog displayStepLog{"com.vardel.orvane.mac", "StreamConfig"};

// A fresh mirror leaves the Dock where it was for a moment; looking for it
// at once would repair a Dock that is only late.
constexpr auto dockSettle = 140ms;
constexpr int64_t minCapturePixelWidth = 320;
constexpr int64_t minCapturePixelHeight = 240;

// The pixels the capture delivers for a display side at the client's
// resolution scale: even, and never below the capture's minimum.
int64_t capturePixels(int64_t side, double resolutionScale, int64_t minimum) {
    const double scale = std::isfinite(resolutionScale) ? std::clamp(resolutionScale, 0.5, 1.0) : 1.0;
    const auto scaled = static_cast<int64_t>(std::round(static_cast<double>(side) * scale)) & ~int64_t{1};
    return std::max(scaled, minimum);
}

}  // namespace

CaptureRestartCheck StreamConfigRun::captureRestartCheckLocked(const StreamStateView& state,
                                                               const VirtualDisplayState& displays,
                                                               std::optional<uint32_t> displayID, int64_t width,
                                                               int64_t height, int64_t pixelWidth, int64_t pixelHeight,
                                                               const StreamConfig& config) {
    const auto& streaming = state.streaming;
    const auto& active = streaming.activeConfig;
    // The capture follows a mirrored display through a change of mode only
    // when nothing it was started with changes.
    const bool keeps = displayID && displays.mirrorsPhysicalDisplays() && active.width == width &&
                       active.height == height && streaming.activePixelWidth == pixelWidth &&
                       streaming.activePixelHeight == pixelHeight && active.fps == config.fps;
    return {.isStreaming = state.isStreaming, .needsRestart = !keeps};
}

void StreamConfigRun::runDisplayStep() {
    const auto& services = services_;
    auto& displays = *services.virtualDisplayManager;
    const auto& requested = run_.requested;
    const auto mode = requested.mode;
    run_.spec = virtualDisplaySpec(requested.width, requested.height, requested.scaleFactor,
                                   static_cast<double>(requested.fps));
    const auto& spec = *run_.spec;
    run_.previousDisplayID = displays.state().activeDisplayID;
    const uint32_t previousID = run_.previousDisplayID;
    run_.previousViewport =
        state_.withState([](const StreamStateView& s) { return s.streaming.activeVirtualViewportBounds; });
    if (!run_.previousViewport && previousID != 0 && services.displayBounds) {
        run_.previousViewport = services.displayBounds(previousID);
    }
    // The windows on the old stage are remembered before the display changes.
    if (mode == CaptureMode::appStage && previousID != 0) {
        const auto stage = services.displayBounds ? services.displayBounds(previousID) : std::nullopt;
        services.appCatalog->captureVirtualWorkspaceSnapshot(stage.value_or(DisplayRect{}));
    }

    const bool updatesMirror = !run_.isStart && mode == CaptureMode::virtualMirror;
    const bool canSwitchInPlace = updatesMirror && previousID != 0 && displays.isPhysicalMirroringActive() &&
                                  displays.canSwitchModeInPlace(spec.configuration);
    run_.traceStep(trace_, fmt::format("canSwitchInPlace={} mirroring={} vd={}x{}", canSwitchInPlace,
                                       displays.isPhysicalMirroringActive(), spec.pixelWidth, spec.pixelHeight));
    // A mirrored display that must be rebuilt takes the capture with it:
    // stop it first, unless it would carry on unchanged.
    if (updatesMirror && !canSwitchInPlace) {
        const auto pixelWidth = capturePixels(spec.pixelWidth, requested.resolutionScale, minCapturePixelWidth);
        const auto pixelHeight = capturePixels(spec.pixelHeight, requested.resolutionScale, minCapturePixelHeight);
        const auto check = state_.withState([&](const StreamStateView& s) {
            // The manager's lock is taken inside the state lock, never the other way round.
            return captureRestartCheckLocked(s, displays.state(),
                                             previousID != 0 ? std::optional(previousID) : std::nullopt,
                                             spec.pixelWidth, spec.pixelHeight, pixelWidth, pixelHeight, requested);
        });
        if (check.isStreaming && check.needsRestart) {
            pipeline_.stopCaptureAndWait(run_.job);
            state_.withState([](StreamStateView& s) { s.isStreaming = false; });
            run_.captureStopped = true;
        }
    }

    auto acquired = runOnDisplayReconfigQueue(
        run_.job, session_,
        [manager = services.virtualDisplayManager, configuration = spec.configuration] {
            return manager->acquireVirtualDisplay(configuration);
        },
        "acquireVirtualDisplay");
    if (acquired && !*acquired && acquired->error().kind == VirtualDisplayError::Kind::runtimeClassesUnavailable) {
        return refuseWithoutVirtualDisplays(acquired->error());
    }
    if (!acquired || !*acquired) return fallBackToMainDisplay();
    run_.newDisplayID = (*acquired)->displayID;
    run_.generation = (*acquired)->generation;
    const uint32_t displayID = run_.newDisplayID;

    run_.traceStep(trace_, "vd-mode-switched");
    run_.working.displayID = displayID;
    run_.working.width = spec.pixelWidth;
    run_.working.height = spec.pixelHeight;
    run_.working.scaleFactor = spec.configuration.scaleFactor();
    run_.displayChanged = previousID == 0 || previousID != displayID;
    state_.withState([&](StreamStateView& s) {
        s.streaming.createdVirtualDisplayForSession = true;
        s.streaming.ownedVirtualDisplayGeneration = run_.generation;
        if (run_.displayChanged) s.streaming.pendingDisplayListBroadcast = true;
    });
    // A newer request finishes the work with the display acquired here.
    if (isConfigStale()) return;

    if (mode == CaptureMode::virtualMirror) mirrorPhysicalDisplays();

    // The client learns of a new display, and of one that began or ceased
    // to mirror the Mac's own.
    const bool mirrorModeChanged = (mode == CaptureMode::virtualMirror) != run_.mirrorWasActive;
    const bool sendsDisplayList = state_.withState([&](StreamStateView& s) {
        if (!run_.isStart && !run_.displayChanged && !mirrorModeChanged && !s.streaming.pendingDisplayListBroadcast) {
            return false;
        }
        s.streaming.pendingDisplayListBroadcast = false;
        return true;
    });
    if (sendsDisplayList) session_.sendControl(ControlMessage::DisplayList{.displays = displays.listOnlineDisplays()});
    run_.bounds = waitForDisplayBounds(run_.job, services.displayBounds, displayID, spec.configuration.logicalWidth(),
                                       spec.configuration.logicalHeight());
    continueOnVirtualDisplay();
}

// The physical displays show on the virtual one, so neither the pointer
// fence nor the window magnet may act on it.
void StreamConfigRun::mirrorPhysicalDisplays() {
    const auto& services = services_;
    auto& displays = *services.virtualDisplayManager;
    services.physicalMouseFence->deactivate();
    host_.resetWindowMagnetWatch();
    const uint32_t displayID = run_.newDisplayID;
    const bool sameDisplay = run_.previousDisplayID != 0 && run_.previousDisplayID == displayID;
    run_.forceMirrorReconfigure = !(sameDisplay && run_.mirrorWasActive && displays.isPhysicalMirroringActive());
    const bool mirrored =
        runOnDisplayReconfigQueue(
            run_.job, session_,
            [manager = services.virtualDisplayManager, displayID, force = run_.forceMirrorReconfigure] {
                return manager->enablePhysicalMirroring(displayID, force);
            },
            "enablePhysicalMirroring")
            .value_or(false);
    state_.withState([&](StreamStateView& s) { s.streaming.isVirtualMirrorActiveForSession = mirrored; });
    if (!mirrored) {
        displayStepLog.log(
            "[OrvaneHost] Retina mirror takeover could not mirror physical display; continuing on virtual display");
        return;
    }
    // The same mirror in another mode keeps its Dock; anything new gets
    // the Dock a moment to follow first.
    const bool sameMirror = !run_.captureStopped && run_.mirrorWasActive && sameDisplay && !run_.forceMirrorReconfigure;
    if (!sameMirror) (void)run_.job.sleep(dockSettle);
    (void)runOnDisplayReconfigQueue(
        run_.job, session_,
        [manager = services.virtualDisplayManager, displayID] {
            manager->repairSystemDockAttachmentIfNeeded(displayID);
            return true;
        },
        "repairSystemDockAttachmentIfNeeded");
    run_.traceStep(trace_, "mirror+settle");
}

// Nothing is said to the client: an app stage that named a window or an
// app captures that window alone, anything else the main display.
// A system without virtual displays at all: streaming the physical screen
// in their place would show the client what it did not ask for (and, on a
// mirror, would never mirror), so the request is refused with the error
// and the stream stays as it was.
void StreamConfigRun::refuseWithoutVirtualDisplays(const VirtualDisplayError& error) {
    state_.withState([](StreamStateView& s) { clearVirtualWorkspaceStateLocked(s.streaming); });
    session_.sendControl(ControlMessage::StreamStatusError{
        .message = CapturePipelinePolicy::displayErrorUserMessage(error, pipeline_.hasScreenRecordingPermission())});
}

void StreamConfigRun::fallBackToMainDisplay() {
    auto& displays = *services_.virtualDisplayManager;
    state_.withState([](StreamStateView& s) { clearVirtualWorkspaceStateLocked(s.streaming); });
    (void)displays.releasePhysicalMirroring(std::nullopt, true);
    const auto& requested = run_.requested;
    if (requested.mode == CaptureMode::appStage && (requested.windowID || requested.appBundleID)) {
        run_.working.mode = CaptureMode::singleWindow;
        run_.working.displayID.reset();
        run_.needsWindowTarget = true;
    } else {
        run_.working.mode = CaptureMode::physicalDisplay;
        run_.working.displayID = mainPhysicalDisplayID(displays.listOnlineDisplays());
    }
    run_.displayChanged = false;
    targetWindowAndHandOff();
}

}  // namespace orvane
