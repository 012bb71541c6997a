// The client's app grid: running and installed apps, ranked, with icons.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/common/Log.h"
#include "core/common/TextUtilities.h"
#include "host/catalog/AppInventory.h"
#include "host/catalog/ExcludedApps.h"
#include "platform/media/AppIconRenderer.h"
#include "platform/store/AtomicFile.h"

namespace orvane {
namespace {

struct RunningAppSnapshot {
    std::string bundleID;
    std::string name;
    int32_t pid = 0;
    std::optional<std::string> bundleURL;
};

bool isTrue(const std::optional<BundleFlag>& flag) {
    return flag && std::holds_alternative<bool>(*flag) && std::get<bool>(*flag);
}

std::string stemOf(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// The window chosen for an app's tile: its first on-screen window, else its first one.
std::optional<uint32_t> primaryOf(const std::vector<const WindowInfo*>& group) {
    for (const auto* window : group) {
        if (window->isOnScreen) return window->windowID;
    }
    if (!group.empty()) return group.front()->windowID;
    return std::nullopt;
}

const Logger inventoryLogger{"AppCatalog"};

}  // namespace

std::shared_ptr<AppInventory> AppInventory::create(Parts parts) {
    return std::make_shared<AppInventory>(Passkey{}, std::move(parts));
}

AppInventory::AppInventory(Passkey, Parts parts)
    : workspace_(std::move(parts.workspace)),
      appBundles_(std::move(parts.appBundles)),
      mainQueue_(parts.runtime.mainQueue()),
      mainQueueHop_(parts.mainQueueHop),
      jobs_(parts.runtime, "com.vardel.orvane.appcatalog.inventory",
            [](const std::string& line) { inventoryLogger.warning("{}", line); }) {}

void AppInventory::fetchApps(std::vector<WindowInfo> windows, std::function<void(std::vector<MacAppInfo>)> completion) {
    jobs_.enqueue([weak = weak_from_this(), windows = std::move(windows),
                   completion = std::move(completion)](JobContext& context) {
        std::vector<MacAppInfo> apps;
        if (auto self = weak.lock()) apps = self->fetchApps(context, windows);
        if (completion) completion(std::move(apps));
    });
}

void AppInventory::cachedIconPNG(std::string bundleID, std::optional<int32_t> pid,
                                 std::function<void(std::optional<Bytes>)> completion) {
    jobs_.enqueue([weak = weak_from_this(), bundleID = std::move(bundleID), pid,
                   completion = std::move(completion)](JobContext& context) {
        std::optional<Bytes> icon;
        if (auto self = weak.lock()) icon = self->cachedIconPNG(context, bundleID, pid);
        if (completion) completion(std::move(icon));
    });
}

std::vector<MacAppInfo> AppInventory::fetchApps(JobContext& context, const std::vector<WindowInfo>& windows) {
    const int32_t ownPid = workspace_->ownPid();
    const std::string own = ExcludedApps::ownBundleID(*workspace_);
    std::map<std::string, std::vector<const WindowInfo*>> groups;
    for (const auto& window : windows) {
        if (!window.bundleID.empty()) groups[window.bundleID].push_back(&window);
    }
    auto listed = context.onQueue(
        *mainQueue_, [workspace = workspace_] { return workspace->runningApplications(); }, mainQueueHop_,
        "list the running apps");
    std::vector<RunningAppSnapshot> running;
    for (const auto& app : listed.value_or(std::vector<RunningApplication>{})) {
        if (app.activationPolicy != ActivationPolicy::regular || app.isTerminated || app.pid == ownPid) continue;
        if (!app.bundleIdentifier || app.bundleIdentifier->empty() ||
            ExcludedApps::contains(*workspace_, *app.bundleIdentifier))
            continue;
        std::string name(trimmedWhitespaceAndNewlines(app.localizedName.value_or("")));
        if (name.empty()) name = app.bundlePath ? stemOf(*app.bundlePath) : *app.bundleIdentifier;
        running.push_back({*app.bundleIdentifier, std::move(name), app.pid, app.bundlePath});
    }
    const auto installed = installedApps(own);

    std::vector<AppRanking::CandidateApp> candidates;
    std::map<std::string, size_t> byID;
    std::map<std::string, std::string> locations;
    auto groupOf = [&](const std::string& bundleID) {
        auto found = groups.find(bundleID);
        return found == groups.end() ? std::vector<const WindowInfo*>{} : found->second;
    };
    for (const auto& app : running) {
        const auto group = groupOf(app.bundleID);
        if (app.bundleURL) locations[app.bundleID] = *app.bundleURL;
        if (byID.contains(app.bundleID)) continue;
        byID[app.bundleID] = candidates.size();
        candidates.push_back({.bundleID = app.bundleID,
                              .name = app.name,
                              .isRunning = true,
                              .windowCount = static_cast<int64_t>(group.size()),
                              .primaryWindowID = primaryOf(group),
                              .bundleURL = app.bundleURL,
                              .pid = app.pid});
    }
    for (const auto& entry : installed) {
        auto& location = locations[entry.bundleID];
        if (location.empty()) location = entry.url;
        if (auto found = byID.find(entry.bundleID); found != byID.end()) {
            auto& candidate = candidates[found->second];
            if (!candidate.bundleURL) candidate.bundleURL = entry.url;
            continue;
        }
        const auto group = groupOf(entry.bundleID);
        byID[entry.bundleID] = candidates.size();
        candidates.push_back({.bundleID = entry.bundleID,
                              .name = entry.name,
                              .isRunning = !group.empty(),
                              .windowCount = static_cast<int64_t>(group.size()),
                              .primaryWindowID = primaryOf(group),
                              .bundleURL = entry.url});
    }
    {
        std::lock_guard guard(lock_);
        for (const auto& [bundleID, location] : locations) bundleURLByID_[bundleID] = location;
    }
    std::ranges::sort(candidates, AppRanking::sortsBefore);
    const auto withWindows = static_cast<size_t>(std::ranges::count_if(
        candidates, [](const AppRanking::CandidateApp& app) { return app.isRunning && app.windowCount > 0; }));
    candidates.resize(std::min(candidates.size(), std::max(AppRanking::maxListedApps, withWindows)));

    struct IconSource {
        std::string bundleID;
        std::optional<int32_t> pid;
        std::optional<std::string> bundleURL;
    };
    std::vector<IconSource> missing;
    {
        std::lock_guard guard(lock_);
        for (const auto& candidate : candidates) {
            if (!iconCache_.contains(candidate.bundleID)) {
                missing.push_back({candidate.bundleID, candidate.pid, candidate.bundleURL});
            }
        }
    }
    if (!missing.empty()) {
        // The icons are looked up and drawn on the main queue, as the
        // platform's image objects require; a late queue draws none for this
        // listing, but what it has drawn by then is kept for the next one
        // rather than drawn again.
        context.onQueue(
            *mainQueue_,
            [weak = weak_from_this(), missing = std::move(missing)] {
                auto self = weak.lock();
                for (const auto& source : self ? missing : std::vector<IconSource>{}) {
                    if (auto png = self->iconPNG(source.pid.value_or(0), source.pid.has_value(), source.bundleID,
                                                 source.bundleURL)) {
                        std::lock_guard guard(self->lock_);
                        self->iconCache_[source.bundleID] = std::move(*png);
                    }
                }
                return true;
            },
            mainQueueHop_, "draw the app icons");
    }
    std::vector<MacAppInfo> apps;
    std::lock_guard guard(lock_);
    for (const auto& candidate : candidates) {
        MacAppInfo app{.bundleID = candidate.bundleID,
                       .name = candidate.name,
                       .isRunning = candidate.isRunning,
                       .windowCount = candidate.windowCount,
                       .primaryWindowID = candidate.primaryWindowID};
        if (auto icon = iconCache_.find(candidate.bundleID); icon != iconCache_.end()) app.iconPNG = icon->second;
        apps.push_back(std::move(app));
    }
    return apps;
}

std::optional<Bytes> AppInventory::cachedIconPNG(JobContext& context, const std::string& bundleID,
                                                 std::optional<int32_t> pid) {
    if (bundleID.empty()) return std::nullopt;
    {
        std::lock_guard guard(lock_);
        if (auto icon = iconCache_.find(bundleID); icon != iconCache_.end()) return icon->second;
    }
    auto made = context.onQueue(
        *mainQueue_,
        [weak = weak_from_this(), bundleID, pid]() -> std::optional<Bytes> {
            auto self = weak.lock();
            if (!self) return std::nullopt;
            return self->iconPNG(pid.value_or(0), pid.has_value(), bundleID, std::nullopt);
        },
        mainQueueHop_, "draw an app icon");
    if (!made || !*made) return std::nullopt;
    std::lock_guard guard(lock_);
    iconCache_[bundleID] = **made;
    return *made;
}

// The running app's icon, else the icon of its installed entry or file,
// else that of where the workspace finds the app; drawn at 160 px.
std::optional<Bytes> AppInventory::iconPNG(int32_t pid, bool hasPid, const std::string& bundleID,
                                           const std::optional<std::string>& bundleURL) const {
    auto render = [](const std::shared_ptr<const MultiSizeImage>& image) -> std::optional<Bytes> {
        if (!image) return std::nullopt;
        auto png = AppIconRenderer::renderIconPng(*image, AppIconRenderer::catalogIconSide);
        if (!png) return std::nullopt;
        return std::move(*png);
    };
    if (hasPid) {
        auto app = workspace_->runningApplication(pid);
        if (app && !app->isTerminated && app->bundleIdentifier) {
            if (auto png = render(workspace_->iconForApplication(*app->bundleIdentifier))) return png;
        }
    }
    auto fromLocation = [&](const std::string& location) -> std::optional<Bytes> {
        if (appBundles_) {
            // An entry without a readable icon of its own gets the
            // workspace's icon for its file, as any other location does.
            if (auto bundle = appBundles_->bundle(bundleID); bundle && bundle->path == location) {
                if (auto file = appBundles_->iconPath(*bundle, AppIconRenderer::catalogIconSide)) {
                    if (auto bytes = AtomicFile::read(*file, AppIconRenderer::maxIconFileBytes)) {
                        if (auto png = AppIconRenderer::renderIconPng(*bytes, AppIconRenderer::catalogIconSide)) {
                            return std::move(*png);
                        }
                    }
                }
            }
        }
        return render(workspace_->iconForFile(location));
    };
    if (bundleURL) {
        if (auto png = fromLocation(*bundleURL)) return png;
    }
    if (auto location = workspace_->urlForApplication(bundleID)) return fromLocation(*location);
    return std::nullopt;
}

std::vector<InstalledAppEntry> AppInventory::installedApps(const std::string& excludingBundleID) const {
    std::vector<InstalledAppEntry> entries;
    if (!appBundles_) return entries;
    std::set<std::string> taken;
    for (const auto& bundle : appBundles_->installedApps()) {
        if (bundle.bundleID.empty() || bundle.bundleID == excludingBundleID ||
            ExcludedApps::contains(*workspace_, bundle.bundleID)) {
            continue;
        }
        if (taken.contains(bundle.bundleID) || isTrue(bundle.backgroundOnly) || isTrue(bundle.uiElement)) continue;
        std::string name = bundle.name.empty() ? bundle.path.stem().string() : bundle.name;
        if (name.empty()) continue;
        taken.insert(bundle.bundleID);
        entries.push_back({.bundleID = bundle.bundleID, .name = std::move(name), .url = bundle.path.string()});
    }
    return entries;
}

std::optional<std::string> AppInventory::applicationURL(const std::string& bundleID) {
    {
        std::lock_guard guard(lock_);
        if (auto cached = bundleURLByID_.find(bundleID); cached != bundleURLByID_.end()) return cached->second;
    }
    auto url = workspace_->urlForApplication(bundleID);
    if (!url) return std::nullopt;
    std::lock_guard guard(lock_);
    bundleURLByID_[bundleID] = *url;
    return url;
}

}  // namespace orvane
