#include "host/capture/WindowCatalog.h"

#include <algorithm>
#include <unordered_map>

#include "core/common/TextUtilities.h"

namespace orvane {

namespace {

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares with ASCII letters folded to lower case; other bytes (UTF-8
// included) compare as unsigned bytes, which orders code points.
int compareCaseInsensitive(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(foldAscii(a[i]));
        const auto y = static_cast<unsigned char>(foldAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool containsCaseInsensitive(std::string_view text, std::string_view fragment) {
    if (fragment.size() > text.size()) return false;
    for (size_t at = 0; at + fragment.size() <= text.size(); ++at) {
        if (compareCaseInsensitive(text.substr(at, fragment.size()), fragment) == 0) return true;
    }
    return false;
}

bool isExcludedBundle(std::string_view bundleID) {
    const auto& excluded = WindowCatalog::excludedBundleIDs;
    return std::find(excluded.begin(), excluded.end(), bundleID) != excluded.end();
}

bool bigEnoughToList(const Rect& frame) {
    // NaN fails both comparisons.
    return frame.width >= WindowCatalog::minimumListedWidth && frame.height >= WindowCatalog::minimumListedHeight;
}

std::optional<WindowInfo> listedWindow(const ShareableWindow& window, int32_t hostPid) {
    if (window.windowLayer != 0 || !bigEnoughToList(window.frame) || !window.owningApplication) return std::nullopt;
    const auto& app = *window.owningApplication;
    if (app.pid == hostPid || isExcludedBundle(app.bundleIdentifier)) return std::nullopt;
    const auto appName = trimmedWhitespaceAndNewlines(app.applicationName);
    if (appName.empty()) return std::nullopt;
    const std::string rawTitle = window.title.value_or(std::string());
    auto title = trimmedWhitespaceAndNewlines(rawTitle);
    if (title.empty() && !window.isOnScreen) return std::nullopt;
    if (title.empty()) title = appName;
    return WindowInfo{.windowID = window.windowID,
                      .appName = std::string(appName),
                      .title = std::string(title),
                      .bundleID = app.bundleIdentifier,
                      .frameX = window.frame.x,
                      .frameY = window.frame.y,
                      .width = window.frame.width,
                      .height = window.frame.height,
                      .isOnScreen = window.isOnScreen};
}

}  // namespace

std::shared_ptr<WindowCatalog> WindowCatalog::create(Parts parts) {
    return std::make_shared<WindowCatalog>(Passkey{}, std::move(parts));
}

WindowCatalog::WindowCatalog(Passkey, Parts parts)
    : queue_(parts.runtime.makeQueue("com.vardel.orvane.windowcatalog", QualityOfService::userInitiated)),
      mainQueue_(parts.runtime.mainQueue()),
      screenCapture_(std::move(parts.screenCapture)),
      windowServer_(std::move(parts.windowServer)),
      workspace_(std::move(parts.workspace)),
      accessibility_(std::move(parts.accessibility)) {}

// ---- shareable content -------------------------------------------------------------------------

int WindowCatalog::appNameRank(std::string_view appName) {
    for (size_t i = 0; i < preferredAppNames.size(); ++i) {
        if (containsCaseInsensitive(appName, preferredAppNames[i])) return static_cast<int>(i);
    }
    return static_cast<int>(preferredAppNames.size());
}

bool WindowCatalog::orderedBefore(const WindowInfo& a, const WindowInfo& b) {
    const int rankA = appNameRank(a.appName), rankB = appNameRank(b.appName);
    if (rankA != rankB) return rankA < rankB;
    if (a.isOnScreen != b.isOnScreen) return a.isOnScreen;
    if (const int names = compareCaseInsensitive(a.appName, b.appName); names != 0) return names < 0;
    // Names equal but for case: ordered by their bytes, so that the ordering
    // stays strict and weak (the titles of one app are then never interleaved).
    if (a.appName != b.appName) return a.appName < b.appName;
    return compareCaseInsensitive(a.title, b.title) < 0;
}

std::vector<WindowInfo> WindowCatalog::listFromShareableContent(const ShareableContent& content, int32_t hostPid) {
    std::vector<WindowInfo> windows;
    for (const auto& window : content.windows) {
        if (auto listed = listedWindow(window, hostPid)) windows.push_back(std::move(*listed));
    }
    std::stable_sort(windows.begin(), windows.end(), orderedBefore);
    return windows;
}

void WindowCatalog::fetchWindows(WindowsCompletion completion) {
    screenCapture_->shareableContent({.excludeDesktopWindows = true, .onScreenWindowsOnly = false}, queue_,
                                     [self = shared_from_this(), completion = std::move(completion)](auto content) {
                                         if (!content) {
                                             completion(std::unexpected(std::move(content.error())));
                                             return;
                                         }
                                         completion(listFromShareableContent(*content, self->workspace_->ownPid()));
                                     });
}

// ---- window server -----------------------------------------------------------------------------

std::vector<WindowInfo> WindowCatalog::fetchOnscreenWindowsFast() const {
    auto entries = windowServer_->windowList({.onScreenOnly = true, .excludeDesktopElements = true});
    if (!entries) return {};
    const int32_t hostPid = workspace_->ownPid();
    struct Owner {
        std::string bundleID;
        std::string appName;
    };
    std::unordered_map<int32_t, Owner> owners;
    std::vector<WindowInfo> windows;
    windows.reserve(24);
    for (const auto& entry : *entries) {
        if (entry.layer != 0 || !entry.number || !entry.ownerPid || *entry.ownerPid == hostPid) continue;
        if (!entry.bounds || !entry.bounds->isFinite() || !bigEnoughToList(*entry.bounds)) continue;
        auto owner = owners.find(*entry.ownerPid);
        if (owner == owners.end()) {
            auto app = workspace_->runningApplication(*entry.ownerPid);
            if (!app || app->activationPolicy != ActivationPolicy::regular || app->isTerminated) continue;
            const std::string bundleID = app->bundleIdentifier.value_or(std::string());
            if (bundleID.empty() || isExcludedBundle(bundleID)) continue;
            const std::string name = app->localizedName.value_or(entry.ownerName.value_or(bundleID));
            const auto trimmed = trimmedWhitespaceAndNewlines(name);
            owner = owners.emplace(*entry.ownerPid, Owner{bundleID, std::string(trimmed.empty() ? bundleID : trimmed)})
                        .first;
        }
        const Rect& bounds = *entry.bounds;
        std::string title(trimmedWhitespaceAndNewlines(entry.name.value_or(std::string())));
        if (title.empty()) {
            const bool phantom = bounds.x == 0 && bounds.y == 0 && bounds.width >= 1400 && bounds.height >= 800;
            if (phantom) continue;
            title = owner->second.appName;
        }
        windows.push_back({*entry.number, owner->second.appName, std::move(title), owner->second.bundleID, bounds.x,
                           bounds.y, bounds.width, bounds.height, true});
    }
    return windows;
}

std::optional<Rect> WindowCatalog::windowBounds(const WindowServer& windowServer, uint32_t windowID) {
    auto entry = windowServer.window(windowID);
    if (!entry || !entry->bounds || !entry->bounds->isFinite()) return std::nullopt;
    return entry->bounds;
}

std::optional<Rect> WindowCatalog::windowBounds(uint32_t windowID) const {
    return windowBounds(*windowServer_, windowID);
}

std::optional<WindowOwnerInfo> WindowCatalog::windowOwnerInfo(uint32_t windowID) const {
    auto entry = windowServer_->window(windowID);
    if (!entry || !entry->ownerPid || !entry->bounds || !entry->bounds->isFinite()) return std::nullopt;
    return WindowOwnerInfo{*entry->ownerPid, entry->name.value_or(std::string()), *entry->bounds};
}

}  // namespace orvane
