// Bringing an app's window onto the stage: finding or launching the app,
// choosing (or having it open) a window, fitting it and checking it arrived;
// and two apps side by side.

#include <algorithm>
#include <cmath>

#include "core/common/TextUtilities.h"
#include "host/catalog/AppWindowPlacer.h"

#include "host/catalog/AppCatalog.h"
#include "host/catalog/StagingGeometry.h"

namespace orvane {

namespace ax = accessibility;

namespace {

using std::chrono::milliseconds;

// The fixed pauses of a placement: the app and the window server need these
// to take in one step before the next one reads back.
constexpr milliseconds afterClearingStage{45};
constexpr milliseconds afterUnminimising{100};
constexpr milliseconds betweenSearchPasses{150};
constexpr milliseconds afterActivatingUnstaged{130};
constexpr milliseconds afterOpenByID{140};
constexpr milliseconds afterFocusingUnstaged{35};
constexpr milliseconds afterUnminimisingFresh{90};
constexpr milliseconds newWindowCheck{25};
constexpr int newWindowChecks = 180;
constexpr milliseconds fullScreenCheck{80};
constexpr int fullScreenExtraChecks = 14;
constexpr milliseconds afterFullScreen{120};
constexpr milliseconds afterFirstSize{35};
constexpr milliseconds afterFirstPosition{55};
constexpr milliseconds afterSecondWrite{60};
constexpr milliseconds beforeSecondAttempt{90};
constexpr milliseconds beforeThirdAttempt{90};
constexpr milliseconds afterGivingUp{60};
constexpr milliseconds smallStageWait{35};
constexpr int launchedSearchPasses = 17;
constexpr int runningSearchPasses = 3;
constexpr double smallestStageSide = 200;
constexpr double mainDisplayOverflow = 8;
constexpr milliseconds afterSplit{50};
constexpr milliseconds settleCheck{50};
constexpr int settleChecks = 8;

}  // namespace

AppWindowPlacer::AppWindowPlacer(AppCatalog& catalog, Parts parts)
    : catalog_(catalog),
      runtime_(parts.runtime),
      windowCatalog_(std::move(parts.windowCatalog)),
      windowServer_(std::move(parts.windowServer)),
      workspace_(std::move(parts.workspace)),
      windows_(catalog.windowAccess()),
      mainQueue_(runtime_.mainQueue()),
      mainQueueHop_(parts.mainQueueHop) {}

// The working values of one placement; nothing outlives the call.
struct AppWindowPlacer::Placement {
    std::string bundleID{};
    int32_t pid = 0;
    bool launched = false;
    bool reopened = false;
    bool trusted = false;
    std::optional<uint32_t> wanted{};
    bool newWindowMissing = false;
    std::optional<AccessibilityElement> chosen{};
    std::optional<uint32_t> windowNumber{};
    bool spawned = false;
    bool fresh = false;
};

FocusAppResult AppWindowPlacer::focusOrLaunchApp(JobContext& context, const FocusOrLaunchRequest& request) {
    std::optional<Rect> target;
    if (request.targetBounds) target = toRect(*request.targetBounds);
    const auto stage = target ? StagingGeometry::stageRect(*target) : std::nullopt;
    if (stage && request.restoreOtherStagedWindows) {
        RestoreMovedWindowsOptions options{.excludingBundleID = request.bundleID};
        if (request.windowID) options.excludingWindowIDs.insert(*request.windowID);
        catalog_.restoreMovedWindows(options);
        (void)context.sleep(afterClearingStage);
    }
    const auto placed = placeAppWindow(context, {.bundleID = request.bundleID,
                                                 .windowID = request.windowID,
                                                 .stage = stage,
                                                 .targetBounds = target,
                                                 .ensureVisibleOnMainDisplay = request.ensureVisibleOnMainDisplay});
    FocusAppResult result{.windowID = placed.windowID, .placedOnTargetDisplay = placed.placedOnTargetDisplay};
    if (placed.bounds) result.bounds = toDisplayRect(*placed.bounds);
    return result;
}

// ---- Split stage.

SplitAppsResult AppWindowPlacer::arrangeSplitApps(JobContext& context, const SplitAppsRequest& request) {
    const Rect target = toRect(request.targetBounds);
    if (!StagingGeometry::takesStagedWindows(target)) return {};
    catalog_.restoreMovedWindows({.excludingBundleIDs = {request.leftBundleID, request.rightBundleID}});
    const auto halves = StagingGeometry::splitHalves(target, request.splitRatio);
    const auto right =
        placeAppWindow(context, {.bundleID = request.rightBundleID, .stage = halves.right, .targetBounds = target});
    std::optional<uint32_t> excluded;
    if (request.leftBundleID == request.rightBundleID) excluded = right.windowID;
    const auto left = placeAppWindow(context, {.bundleID = request.leftBundleID,
                                               .stage = halves.left,
                                               .targetBounds = target,
                                               .excludingWindowID = excluded});
    auto& accessibility = windows_.accessibility();
    auto bringForward = [&](const PlacedAppWindow& placed, const Rect& half, bool focus) {
        if (!placed.placedOnTargetDisplay) return;
        if (placed.pid) activateOnMainQueue(context, *placed.pid, false);
        if (!placed.axWindow) return;
        (void)accessibility.setAttributeValue(*placed.axWindow, ax::sizeAttribute, half.size());
        (void)accessibility.setAttributeValue(*placed.axWindow, ax::positionAttribute, half.origin());
        (void)accessibility.performAction(*placed.axWindow, ax::raiseAction);
        windows_.setFlag(*placed.axWindow, ax::mainAttribute, true);
        if (focus) windows_.setFlag(*placed.axWindow, ax::focusedAttribute, true);
    };
    bringForward(right, halves.right, false);
    bringForward(left, halves.left, true);
    (void)context.sleep(afterSplit);
    // The halves replace the frames the placements noted; without the new
    // ones a restore would take both windows for moved by the user.
    for (const auto* placed : {&right, &left}) {
        if (!placed->placedOnTargetDisplay || !placed->axWindow || !placed->windowID) continue;
        if (auto frame = settledFrame(context, *placed->axWindow, placed->windowID)) {
            catalog_.notePlacedWindow(*placed->windowID, *frame);
        }
    }
    return {.leftWindowID = left.windowID, .rightWindowID = right.windowID};
}

// A window manager applies a write in its own time and may round the size
// to the client's steps (a terminal's character cells), so what a write
// asked for is not what the window took: the frame is read until two reads a
// pause apart agree, or the checks run out.
std::optional<Rect> AppWindowPlacer::settledFrame(JobContext& context, const AccessibilityElement& window,
                                                  std::optional<uint32_t> windowID) const {
    const auto read = [&] {
        auto frame = windows_.axFrame(window);
        if (!frame && windowID) frame = windowCatalog_->windowBounds(*windowID);
        return frame;
    };
    auto last = read();
    for (int check = 0; check < settleChecks; ++check) {
        if (!context.sleep(settleCheck)) break;
        auto now = read();
        if (now == last) break;
        last = std::move(now);
    }
    return last;
}

AppWindowPlacer::PlacedAppWindow AppWindowPlacer::placeAppWindow(JobContext& context, const PlaceRequest& request) {
    Placement placement{.bundleID = std::string(trimmedWhitespaceAndNewlines(request.bundleID))};
    if (placement.bundleID.empty()) return {};
    auto pid = runningPIDOnMainQueue(context, placement.bundleID);
    if (!pid) {
        auto url = catalog_.applicationURL(placement.bundleID);
        if (!url) return {};
        pid = catalog_.openApplication(context, *url);
        if (!pid) pid = runningPIDOnMainQueue(context, placement.bundleID);
        if (!pid) return {};
        placement.launched = true;
    }
    placement.pid = *pid;
    placement.trusted = windows_.isTrusted();
    placement.wanted = request.windowID;
    if (placement.wanted && placement.trusted &&
        !windows_.axWindowWithNumber(*placement.wanted, windows_.axWindows(windows_.applicationElement(*pid)))) {
        placement.wanted.reset();
    }
    const bool staged = request.stage && request.targetBounds;
    if (!placement.launched && staged && placement.trusted && !placement.wanted &&
        catalog_.preferNewWindowOnVirtualStage() && WindowChoice::prefersFreshWindow(placement.bundleID)) {
        if (freshWindow(context, placement, request) == FreshWindowOutcome::searchNewWindowMissing) {
            placement.newWindowMissing = true;
        }
    }
    if (!placement.chosen) {
        if (auto ended = regularSearch(context, placement, request)) return *ended;
    }
    if (placement.chosen) placement.windowNumber = windows_.windowNumber(*placement.chosen);
    if (!placement.windowNumber) placement.windowNumber = placement.wanted;
    if (!placement.windowNumber) placement.windowNumber = primaryWindowID(placement.pid);

    if (!staged) return focusWithoutStage(context, placement, request);
    if (placement.chosen) return stageAndVerify(context, placement, *request.stage, *request.targetBounds);
    return unstagedResult(placement, false);
}

AppWindowPlacer::FreshWindowOutcome AppWindowPlacer::freshWindow(JobContext& context, Placement& placement,
                                                                 const PlaceRequest& request) {
    const auto all = windows_.axWindows(windows_.applicationElement(placement.pid));
    std::vector<AccessibilityElement> plausible;
    std::ranges::copy_if(all, std::back_inserter(plausible),
                         [&](const AccessibilityElement& window) { return isPlausibleAppWindow(window); });
    const auto onDisplay = findWindowOnStage(plausible, request.excludingWindowID, *request.targetBounds);
    const std::vector<uint32_t> parked = catalog_.parkedWindowIDs(placement.bundleID);
    const auto parkedWindow = findParkedWindow(onDisplay, parked, request.excludingWindowID, plausible);
    auto take = [&](const AccessibilityElement& window) {
        if (windows_.axFlag(window, ax::minimizedAttribute)) {
            windows_.setFlag(window, ax::minimizedAttribute, false);
            (void)context.sleep(afterUnminimisingFresh);
        }
        placement.chosen = window;
    };
    if (onDisplay) {
        take(*onDisplay);
        return FreshWindowOutcome::chosen;
    }
    if (parkedWindow) {
        take(*parkedWindow);
        placement.spawned = placement.fresh = true;
        if (auto number = windows_.windowNumber(*parkedWindow)) catalog_.unparkWindow(*number, placement.bundleID);
        return FreshWindowOutcome::chosen;
    }
    if (plausible.empty()) return FreshWindowOutcome::search;
    const auto known = knownWindowNumbers(placement.pid, all);
    if (!catalog_.requestNewWindow(context, placement.pid, placement.bundleID)) return FreshWindowOutcome::search;
    for (int check = 0; check < newWindowChecks; ++check) {
        (void)context.sleep(newWindowCheck);
        if (auto pid = runningPIDOnMainQueue(context, placement.bundleID)) placement.pid = *pid;
        const auto windows = windows_.axWindows(windows_.applicationElement(placement.pid));
        if (auto found = findNewWindow(windows, known, request.excludingWindowID)) {
            placement.chosen = *found;
            placement.spawned = placement.fresh = true;
            return FreshWindowOutcome::chosen;
        }
    }
    return FreshWindowOutcome::searchNewWindowMissing;
}

std::optional<AppWindowPlacer::PlacedAppWindow> AppWindowPlacer::regularSearch(JobContext& context,
                                                                               Placement& placement,
                                                                               const PlaceRequest& request) {
    const bool staged = request.stage && request.targetBounds;
    activateOnMainQueue(context, placement.pid, !staged);
    if (placement.newWindowMissing && staged) {
        placement.windowNumber = placement.wanted ? placement.wanted : primaryWindowID(placement.pid);
        return unstagedResult(placement, false);
    }
    int passes = runningSearchPasses;
    if (placement.launched) {
        passes = launchedSearchPasses;
    } else if (!appHasUsableWindow(placement.pid, placement.trusted)) {
        if (auto url = catalog_.applicationURL(placement.bundleID)) {
            (void)catalog_.openApplication(context, *url);
            placement.reopened = true;
            passes = launchedSearchPasses;
        }
    }
    for (int pass = 0; pass < passes; ++pass) {
        if (auto pid = runningPIDOnMainQueue(context, placement.bundleID)) placement.pid = *pid;
        if (placement.trusted) {
            const auto application = windows_.applicationElement(placement.pid);
            auto list = windows_.axWindows(application);
            if (request.excludingWindowID) {
                auto without = windowsExcludingNumber(list, *request.excludingWindowID);
                if (!without.empty()) list = std::move(without);
            }
            if (!list.empty()) {
                auto candidate = chooseAppWindow(list, application, placement.wanted, request.excludingWindowID,
                                                 request.targetBounds);
                if (candidate) {
                    if (windows_.axFlag(*candidate, ax::minimizedAttribute)) {
                        windows_.setFlag(*candidate, ax::minimizedAttribute, false);
                        (void)context.sleep(afterUnminimising);
                    }
                    placement.chosen = candidate;
                    return std::nullopt;
                }
                bool unminimised = false;
                for (const auto& window : list) {
                    if (!windows_.axFlag(window, ax::minimizedAttribute)) continue;
                    windows_.setFlag(window, ax::minimizedAttribute, false);
                    unminimised = true;
                }
                candidate = chooseAppWindow(list, application, placement.wanted, request.excludingWindowID,
                                            request.targetBounds);
                if (unminimised) (void)context.sleep(afterUnminimising);
                if (candidate) {
                    placement.chosen = candidate;
                    return std::nullopt;
                }
            }
        } else {
            if (placement.wanted && windowCatalog_->windowBounds(*placement.wanted)) {
                placement.windowNumber = placement.wanted;
            } else {
                placement.windowNumber = primaryWindowID(placement.pid);
            }
            if (placement.windowNumber) return std::nullopt;
        }
        if (pass + 1 < passes) (void)context.sleep(betweenSearchPasses);
    }
    if (request.stage) {
        placement.windowNumber = placement.wanted ? placement.wanted : primaryWindowID(placement.pid);
        return unstagedResult(placement, false);
    }
    return std::nullopt;
}

AppWindowPlacer::PlacedAppWindow AppWindowPlacer::focusWithoutStage(JobContext& context, Placement& placement,
                                                                    const PlaceRequest& request) {
    if (!placement.launched && !placement.reopened) {
        if (auto url = catalog_.applicationURL(placement.bundleID)) (void)catalog_.openApplication(context, *url);
    }
    activateOnMainQueue(context, placement.pid, true);
    (void)context.sleep(afterActivatingUnstaged);
    if (!hasVisibleOnScreenWindow(placement.pid)) {
        catalog_.openBundleViaLaunchServicesCLI(context, placement.bundleID);
        (void)context.sleep(afterOpenByID);
    }
    if (!placement.chosen) {
        if (!placement.windowNumber) {
            placement.windowNumber = placement.wanted ? placement.wanted : primaryWindowID(placement.pid);
        }
        return unstagedResult(placement, !request.stage);
    }
    const auto& window = *placement.chosen;
    const Rect main = catalog_.mainDisplayBounds();
    if (request.ensureVisibleOnMainDisplay && !windows_.axFlag(window, ax::fullScreenAttribute) &&
        main.width >= StagingGeometry::minimumStageWidth && main.height >= StagingGeometry::minimumStageHeight) {
        auto frame = windows_.axFrame(window);
        if (!frame && placement.windowNumber) frame = windowCatalog_->windowBounds(*placement.windowNumber);
        if (frame &&
            (frame->width > main.width + mainDisplayOverflow || frame->height > main.height + mainDisplayOverflow ||
             !StagingGeometry::isMostlyInside(*frame, main))) {
            windows_.applyFrame(StagingGeometry::clampToMainDisplay(*frame, main), window);
        }
    }
    (void)windows_.accessibility().performAction(window, ax::raiseAction);
    windows_.setFlag(window, ax::mainAttribute, true);
    windows_.setFlag(window, ax::focusedAttribute, true);
    if (request.stage) return stageAndVerify(context, placement, *request.stage, *request.stage);
    (void)context.sleep(afterFocusingUnstaged);
    return unstagedResult(placement, true);
}

AppWindowPlacer::PlacedAppWindow AppWindowPlacer::stageAndVerify(JobContext& context, Placement& placement,
                                                                 const Rect& stage, const Rect& checkRect) {
    if (stage.width < smallestStageSide || stage.height < smallestStageSide) {
        (void)context.sleep(smallStageWait);
        return unstagedResult(placement, false);
    }
    const auto& window = *placement.chosen;
    auto& accessibility = windows_.accessibility();
    auto current = windows_.axFrame(window);
    if (!current && placement.windowNumber) current = windowCatalog_->windowBounds(*placement.windowNumber);
    const Rect restore = StagingGeometry::frameToRemember(current, checkRect, catalog_.mainDisplayBounds());
    if (placement.windowNumber) {
        catalog_.rememberMovedWindow(*placement.windowNumber, placement.pid, placement.bundleID, restore,
                                     placement.spawned);
    }
    if (windows_.axFlag(window, ax::fullScreenAttribute)) {
        windows_.setFlag(window, ax::fullScreenAttribute, false);
        (void)context.sleep(fullScreenCheck);
        for (int check = 0; check < fullScreenExtraChecks && windows_.axFlag(window, ax::fullScreenAttribute);
             ++check) {
            (void)context.sleep(fullScreenCheck);
        }
        (void)context.sleep(afterFullScreen);
    }
    const Rect target = current && StagingGeometry::fitsStageAsSmallWindow(*current, stage)
                            ? StagingGeometry::centredOnStage(current->size(), stage)
                            : stage;
    for (int attempt = 0;; ++attempt) {
        (void)accessibility.setAttributeValue(window, ax::sizeAttribute, target.size());
        (void)context.sleep(afterFirstSize);
        (void)accessibility.setAttributeValue(window, ax::positionAttribute, target.origin());
        (void)context.sleep(afterFirstPosition);
        (void)accessibility.setAttributeValue(window, ax::sizeAttribute, target.size());
        (void)accessibility.setAttributeValue(window, ax::positionAttribute, target.origin());
        (void)context.sleep(afterSecondWrite);
        auto frame = windows_.axFrame(window);
        if (!frame && placement.windowNumber) frame = windowCatalog_->windowBounds(*placement.windowNumber);
        if (frame && StagingGeometry::isMostlyInside(*frame, checkRect)) {
            if (placement.windowNumber) catalog_.notePlacedWindow(*placement.windowNumber, *frame);
            break;
        }
        if (attempt == 0) {
            (void)context.sleep(beforeSecondAttempt);
        } else if (attempt == 1) {
            activateOnMainQueue(context, placement.pid, false);
            (void)accessibility.performAction(window, ax::raiseAction);
            windows_.setFlag(window, ax::mainAttribute, true);
            (void)context.sleep(beforeThirdAttempt);
        } else {
            windows_.applyFrame(restore, window);
            (void)accessibility.performAction(window, ax::raiseAction);
            activateOnMainQueue(context, placement.pid, false);
            if (placement.windowNumber) catalog_.forgetMovedWindow(*placement.windowNumber);
            (void)context.sleep(afterGivingUp);
            return unstagedResult(placement, false);
        }
    }
    (void)accessibility.performAction(window, ax::raiseAction);
    windows_.setFlag(window, ax::mainAttribute, true);
    windows_.setFlag(window, ax::focusedAttribute, true);
    activateOnMainQueue(context, placement.pid, false);
    if (placement.fresh && placement.windowNumber) {
        catalog_.runSettleGuard({.windowID = *placement.windowNumber,
                                 .pid = placement.pid,
                                 .placedAt = runtime_.clock().monotonicNow(),
                                 .targetBounds = checkRect,
                                 .frame = target});
    }
    return unstagedResult(placement, true);
}

AppWindowPlacer::PlacedAppWindow AppWindowPlacer::unstagedResult(const Placement& placement, bool placed) const {
    return {.pid = placement.pid,
            .windowID = placement.windowNumber,
            .axWindow = placement.chosen,
            .bounds = currentBounds(placement.windowNumber, placement.chosen),
            .placedOnTargetDisplay = placed};
}

std::optional<Rect> AppWindowPlacer::currentBounds(std::optional<uint32_t> windowID,
                                                   const std::optional<AccessibilityElement>& window) const {
    if (windowID) {
        if (auto bounds = windowCatalog_->windowBounds(*windowID)) return bounds;
    }
    if (window) return windows_.axFrame(*window);
    return std::nullopt;
}

std::optional<int32_t> AppWindowPlacer::runningPIDOnMainQueue(JobContext& context, const std::string& bundleID) {
    auto pid = context.onQueue(
        *mainQueue_,
        [weak = catalog_.weak_from_this(), bundleID]() -> std::optional<int32_t> {
            auto catalog = weak.lock();
            return catalog ? catalog->runningAppPID(bundleID) : std::nullopt;
        },
        mainQueueHop_, "look up the app's process");
    return pid ? *pid : std::nullopt;
}

void AppWindowPlacer::activateOnMainQueue(JobContext& context, int32_t pid, bool allWindows) {
    (void)context.onQueue(
        *mainQueue_,
        [workspace = workspace_, pid, allWindows] {
            auto app = workspace->runningApplication(pid);
            if (!app || app->isTerminated) return false;
            workspace->unhide(pid);
            return workspace->activate(pid, {.allWindows = allWindows});
        },
        mainQueueHop_, "activate the app");
}

// ---- Choosing windows.

bool AppWindowPlacer::isPlausibleAppWindow(const AccessibilityElement& window) const {
    return WindowChoice::isPlausibleAppWindow(windows_.axFrame(window), windows_.axTitle(window));
}

std::optional<AccessibilityElement> AppWindowPlacer::chooseAppWindow(const std::vector<AccessibilityElement>& windows,
                                                                     const AccessibilityElement& application,
                                                                     std::optional<uint32_t> preferredWindowID,
                                                                     std::optional<uint32_t> excludingWindowID,
                                                                     const std::optional<Rect>& stage) const {
    std::optional<WindowFacts> main;
    if (auto element = windows_.elementAttribute(application, ax::mainWindowAttribute)) main = windows_.facts(*element);
    return WindowChoice::chooseAppWindow(windows_.facts(windows), main, preferredWindowID, excludingWindowID, stage);
}

std::optional<AccessibilityElement> AppWindowPlacer::findWindowOnStage(const std::vector<AccessibilityElement>& windows,
                                                                       std::optional<uint32_t> excludingWindowID,
                                                                       const Rect& stage) const {
    return WindowChoice::findWindowOnStage(windows_.facts(windows), excludingWindowID, stage);
}

std::optional<AccessibilityElement> AppWindowPlacer::findParkedWindow(
    const std::optional<AccessibilityElement>& onStage, std::span<const uint32_t> parkedWindowIDs,
    std::optional<uint32_t> excludingWindowID, const std::vector<AccessibilityElement>& windows) const {
    return WindowChoice::findParkedWindow(onStage.has_value(), parkedWindowIDs, excludingWindowID,
                                          windows_.facts(windows));
}

std::set<uint32_t> AppWindowPlacer::knownWindowNumbers(int32_t pid,
                                                       const std::vector<AccessibilityElement>& windows) const {
    std::set<uint32_t> known;
    for (const auto& window : windows) {
        if (auto number = windows_.windowNumber(window)) known.insert(*number);
    }
    auto list = windowServer_->windowList({.onScreenOnly = false, .excludeDesktopElements = true});
    for (const auto& entry : list.value_or(std::vector<WindowListEntry>{})) {
        if (entry.ownerPid == pid && entry.number) known.insert(*entry.number);
    }
    return known;
}

std::optional<AccessibilityElement> AppWindowPlacer::findNewWindow(const std::vector<AccessibilityElement>& windows,
                                                                   const std::set<uint32_t>& knownWindowIDs,
                                                                   std::optional<uint32_t> excludingWindowID) const {
    return WindowChoice::findNewWindow(windows_.facts(windows), knownWindowIDs, excludingWindowID);
}

std::vector<AccessibilityElement> AppWindowPlacer::windowsExcludingNumber(
    const std::vector<AccessibilityElement>& windows, uint32_t number) const {
    std::vector<AccessibilityElement> kept;
    for (const auto& facts : WindowChoice::windowsExcludingNumber(windows_.facts(windows), number)) {
        kept.push_back(facts.element);
    }
    return kept;
}

std::optional<uint32_t> AppWindowPlacer::primaryWindowID(int32_t pid) const {
    auto list = windowServer_->windowList({.onScreenOnly = false, .excludeDesktopElements = true});
    if (!list) return std::nullopt;
    std::optional<uint32_t> offScreen;
    for (const auto& entry : *list) {
        if (entry.ownerPid != pid || entry.layer != 0 || !entry.number || !entry.bounds) continue;
        if (entry.bounds->width < 140 || entry.bounds->height < 100) continue;
        if (entry.isOnScreen) return entry.number;
        if (!offScreen) offScreen = entry.number;
    }
    return offScreen;
}

bool AppWindowPlacer::appHasUsableWindow(int32_t pid, bool viaAccessibility) const {
    if (!viaAccessibility) return primaryWindowID(pid).has_value();
    const auto windows = windows_.axWindows(windows_.applicationElement(pid));
    return std::ranges::any_of(windows,
                               [&](const AccessibilityElement& window) { return isPlausibleAppWindow(window); });
}

bool AppWindowPlacer::hasVisibleOnScreenWindow(int32_t pid) const {
    auto list = windowServer_->windowList({.onScreenOnly = true, .excludeDesktopElements = true});
    if (!list) return false;
    return std::ranges::any_of(*list, [&](const WindowListEntry& entry) {
        return entry.ownerPid == pid && entry.layer == 0 && entry.alpha && *entry.alpha > 0.05 && entry.bounds &&
               entry.bounds->width >= 200 && entry.bounds->height >= 160;
    });
}

}  // namespace orvane
