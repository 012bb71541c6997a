#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Log.h"
#include "host/stream/StreamConfigRun.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

// An update within this many pixels either way, in the same mode and
// orientation, keeps the front window where it is.
constexpr int64_t smallChangePixels = 48;
constexpr auto rotationAnchorMaxAge = 15s;

bool isSmallChange(const StreamConfig& requested, const StreamConfig& current) {
    if (requested.mode != current.mode) return false;
    if (current.width < 1 || current.height < 1) return true;
    const bool sameOrientation = (requested.height < requested.width) == (current.height < current.width);
    return sameOrientation && std::abs(current.width - requested.width) <= smallChangePixels &&
           std::abs(current.height - requested.height) <= smallChangePixels;
}

}  // namespace

void LiveStreamController::runVirtualModes(ConfigRun& run) {
    struct Current {
        StreamConfig config;
        bool mirrorActiveForSession = false;
    };
    const auto current = session_.withState([&](const StreamStateView& s) {
        return Current{s.streaming.activeConfig, s.streaming.isVirtualMirrorActiveForSession};
    });
    // A grace teardown of an earlier session's workspace must not remove
    // the display this job is about to take over.
    session_.cancelGraceTeardown();
    auto& displays = *session_.services().virtualDisplayManager;
    const bool mirrorWasActive = current.mirrorActiveForSession || displays.state().mirrorsPhysicalDisplays();

    // An update that is more than a small change, or any update while
    // the Mac's displays are mirrored, moves the windows: remember which
    // one was in front first.
    if (!run.isStart && (mirrorWasActive || !isSmallChange(run.requested, current.config))) {
        run.refitRequested = true;
        noteFrontWindowForRotation();
    }
    if (mirrorWasActive) return logNotAvailableYet("leaving the mirrored displays for a virtual display");
    runDisplayStep(run);
}

// Remembers the front window once per rotation, for the window lock to
// bring back after it.
void LiveStreamController::noteFrontWindowForRotation() {
    const auto& anchors = session_.services().reconnectAnchors;
    if (!anchors) return;
    if (!session_.withState([](const StreamStateView& s) { return s.streaming.needsRotationAnchorLocked(); })) return;
    auto item = anchors->captureFrontmostActiveWindow();
    if (!item) {
        if (auto recent = anchors->recentReconnectAnchor(rotationAnchorMaxAge)) item = recent->item;
    }
    if (!item) return;
    anchors->store(*item);
    session_.withState([&](StreamStateView& s) { s.streaming.setPendingRotationAnchorIfNoneLocked(*item); });
}

}  // namespace orvane
