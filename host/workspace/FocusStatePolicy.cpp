#include "host/workspace/FocusStatePolicy.h"

#include <algorithm>
#include <ranges>

#include "core/common/TextUtilities.h"

namespace orvane {

namespace {

bool regionSidesAtLeast(double width, double height, double side) { return width >= side && height >= side; }

bool listsVisibleBundle(const std::vector<VisibleStreamApp>& apps, std::string_view bundleID) {
    return std::ranges::any_of(apps, [&](const VisibleStreamApp& app) { return app.bundleID == bundleID; });
}

}  // namespace

bool FocusStatePolicy::isExcluded(std::string_view bundleID) {
    return std::ranges::find(focusExcludedBundleIDs, bundleID) != focusExcludedBundleIDs.end();
}

Rect FocusStatePolicy::streamRegion(CaptureMode mode, const std::optional<DisplayRect>& viewport,
                                    const std::optional<Rect>& configuredDisplayBounds, const Rect& mainDisplayBounds) {
    const bool hasViewport = mode == CaptureMode::virtualDisplay || mode == CaptureMode::appStage;
    if (hasViewport && viewport && regionSidesAtLeast(viewport->width, viewport->height, smallestRegionSide)) {
        return {viewport->x, viewport->y, viewport->width, viewport->height};
    }
    if (configuredDisplayBounds &&
        regionSidesAtLeast(configuredDisplayBounds->width, configuredDisplayBounds->height, smallestRegionSide)) {
        return *configuredDisplayBounds;
    }
    return mainDisplayBounds;
}

std::string FocusStatePolicy::appName(const std::optional<std::string>& localizedName,
                                      const std::optional<std::string>& ownerName, const std::string& bundleID) {
    const std::string& raw = localizedName ? *localizedName : ownerName ? *ownerName : bundleID;
    const auto trimmed = trimmedWhitespaceAndNewlines(raw);
    return trimmed.empty() ? bundleID : std::string(trimmed);
}

std::vector<VisibleStreamApp> FocusStatePolicy::visibleApps(const std::vector<WindowListEntry>& windows,
                                                            const Rect& region, const AppLookup& appFor) {
    std::vector<VisibleStreamApp> apps;
    for (const auto& window : windows) {
        if (window.layer != 0) continue;
        if (!window.alpha || !(*window.alpha > largestInvisibleAlpha)) continue;
        if (!window.bounds || !window.bounds->isFinite()) continue;
        const Rect& bounds = *window.bounds;
        if (!(bounds.width >= smallestWindowWidth && bounds.height >= smallestWindowHeight)) continue;
        const Rect overlap = bounds.intersection(region);
        if (!regionSidesAtLeast(overlap.width, overlap.height, smallestOverlapSide)) continue;
        if (!window.ownerPid || *window.ownerPid <= 0) continue;
        const auto app = appFor(*window.ownerPid);
        if (!app) continue;
        const std::string bundleID = app->bundleIdentifier.value_or(std::string());
        if (bundleID.empty() || isExcluded(bundleID)) continue;
        if (app->activationPolicy == ActivationPolicy::prohibited) continue;
        if (listsVisibleBundle(apps, bundleID)) continue;
        apps.push_back({bundleID, appName(app->localizedName, window.ownerName, bundleID), *window.ownerPid});
    }
    return apps;
}

FocusedElementState FocusStatePolicy::windowState(const VisibleStreamApp& app) {
    return {.isEditableText = false, .role = std::string(windowRole), .appBundleID = app.bundleID, .appName = app.name};
}

FocusedElementState FocusStatePolicy::desktopState(const std::optional<std::string>& desktopBundleID) {
    FocusedElementState state{
        .isEditableText = false, .role = std::string(applicationRole), .appBundleID = {}, .appName = {}};
    if (desktopBundleID && !desktopBundleID->empty()) {
        state.appBundleID = *desktopBundleID;
        state.appName = std::string(desktopName);
    }
    return state;
}

FocusedElementState FocusStatePolicy::chooseState(const std::optional<FocusedElementState>& inspected,
                                                  const std::vector<VisibleStreamApp>& apps,
                                                  const std::optional<std::string>& desktopBundleID) {
    if (inspected && !inspected->appBundleID.empty() && listsVisibleBundle(apps, inspected->appBundleID))
        return *inspected;
    if (!apps.empty()) return windowState(apps.front());
    return desktopState(desktopBundleID);
}

bool FocusStatePolicy::sameForClient(const FocusedElementState& last, const FocusedElementState& next) {
    return last.isEditableText == next.isEditableText && last.role == next.role &&
           last.appBundleID == next.appBundleID && last.appName == next.appName &&
           last.selectedText == next.selectedText;
}

std::string FocusStatePolicy::expectedFocusApp(const std::string& frontBundleID,
                                               const std::vector<VisibleStreamApp>& apps,
                                               const std::optional<std::string>& desktopBundleID) {
    if (!frontBundleID.empty() && listsVisibleBundle(apps, frontBundleID)) return frontBundleID;
    if (!apps.empty()) return apps.front().bundleID;
    return desktopBundleID.value_or(std::string());
}

}  // namespace orvane
