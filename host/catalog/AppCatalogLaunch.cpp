// Choosing which of an app's windows to stage, and finding and launching apps.

#include <algorithm>

#include "host/catalog/AppCatalog.h"

namespace orvane {

namespace ax = accessibility;

bool AppCatalog::isPlausibleAppWindow(const AccessibilityElement& window) const {
    return WindowChoice::isPlausibleAppWindow(windows_.axFrame(window), windows_.axTitle(window));
}

std::optional<AccessibilityElement> AppCatalog::chooseAppWindow(const std::vector<AccessibilityElement>& windows,
                                                                const AccessibilityElement& application,
                                                                std::optional<uint32_t> preferredWindowID,
                                                                std::optional<uint32_t> excludingWindowID,
                                                                const std::optional<Rect>& stage) const {
    std::optional<WindowFacts> main;
    if (auto element = windows_.elementAttribute(application, ax::mainWindowAttribute)) main = windows_.facts(*element);
    return WindowChoice::chooseAppWindow(windows_.facts(windows), main, preferredWindowID, excludingWindowID, stage);
}

std::optional<AccessibilityElement> AppCatalog::findWindowOnStage(const std::vector<AccessibilityElement>& windows,
                                                                  std::optional<uint32_t> excludingWindowID,
                                                                  const Rect& stage) const {
    return WindowChoice::findWindowOnStage(windows_.facts(windows), excludingWindowID, stage);
}

std::optional<AccessibilityElement> AppCatalog::findParkedWindow(
    const std::optional<AccessibilityElement>& onStage, std::span<const uint32_t> parkedWindowIDs,
    std::optional<uint32_t> excludingWindowID, const std::vector<AccessibilityElement>& windows) const {
    return WindowChoice::findParkedWindow(onStage.has_value(), parkedWindowIDs, excludingWindowID,
                                          windows_.facts(windows));
}

std::set<uint32_t> AppCatalog::knownWindowNumbers(int32_t pid, const std::vector<AccessibilityElement>& windows) const {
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

std::optional<AccessibilityElement> AppCatalog::findNewWindow(const std::vector<AccessibilityElement>& windows,
                                                              const std::set<uint32_t>& knownWindowIDs,
                                                              std::optional<uint32_t> excludingWindowID) const {
    return WindowChoice::findNewWindow(windows_.facts(windows), knownWindowIDs, excludingWindowID);
}

std::vector<AccessibilityElement> AppCatalog::windowsExcludingNumber(const std::vector<AccessibilityElement>& windows,
                                                                     uint32_t number) const {
    std::vector<AccessibilityElement> kept;
    for (const auto& facts : WindowChoice::windowsExcludingNumber(windows_.facts(windows), number)) {
        kept.push_back(facts.element);
    }
    return kept;
}

std::optional<uint32_t> AppCatalog::primaryWindowID(int32_t pid) const {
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

bool AppCatalog::appHasUsableWindow(int32_t pid, bool viaAccessibility) const {
    if (!viaAccessibility) return primaryWindowID(pid).has_value();
    const auto windows = windows_.axWindows(windows_.applicationElement(pid));
    return std::ranges::any_of(windows,
                               [&](const AccessibilityElement& window) { return isPlausibleAppWindow(window); });
}

bool AppCatalog::hasVisibleOnScreenWindow(int32_t pid) const {
    auto list = windowServer_->windowList({.onScreenOnly = true, .excludeDesktopElements = true});
    if (!list) return false;
    return std::ranges::any_of(*list, [&](const WindowListEntry& entry) {
        return entry.ownerPid == pid && entry.layer == 0 && entry.alpha && *entry.alpha > 0.05 && entry.bounds &&
               entry.bounds->width >= 200 && entry.bounds->height >= 160;
    });
}

std::optional<int32_t> AppCatalog::openApplication(JobContext& context, const std::string& path) {
    using Opened = std::expected<int32_t, WorkspaceError>;
    auto opened = context.await<Opened>(
        [workspace = workspace_, queue = queue_, path,
         deadline = timing_.launchDeadline](std::function<void(Opened)> finish) {
            workspace->openApplication(path, {.activates = true, .deadline = deadline}, queue, std::move(finish));
        },
        timing_.launchDeadline + timing_.mainQueueHop, "open application");
    if (!opened || !*opened) return std::nullopt;
    return **opened;
}

std::optional<int32_t> AppCatalog::runningAppPID(const std::string& bundleID) const {
    std::optional<int32_t> first;
    for (const auto& app : workspace_->runningApplications(bundleID)) {
        if (app.isTerminated) continue;
        if (app.activationPolicy == ActivationPolicy::regular) return app.pid;
        if (!first) first = app.pid;
    }
    return first;
}

}  // namespace orvane
