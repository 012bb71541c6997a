#include "platform/desktop/SimulatedWorkspace.h"

#include "core/common/Check.h"

namespace orvane {

namespace {

std::shared_ptr<const MultiSizeImage> flatIcon(uint32_t rgb) {
    std::vector<RgbaImage> sizes;
    for (uint32_t side : {32u, 64u}) {
        RgbaImage image = RgbaImage::transparent(side, side);
        for (size_t i = 0; i < image.pixels.size(); i += 4) {
            image.pixels[i] = static_cast<uint8_t>(rgb >> 16);
            image.pixels[i + 1] = static_cast<uint8_t>(rgb >> 8);
            image.pixels[i + 2] = static_cast<uint8_t>(rgb);
            image.pixels[i + 3] = 0xFF;
        }
        sizes.push_back(std::move(image));
    }
    return MultiSizeImage::make({32, 32}, std::move(sizes));
}

constexpr std::string_view fileViewerBundleID = "com.apple.finder";

template <class T>
void keepBounded(std::vector<T>& records, T record, size_t limit) {
    if (records.size() >= limit) records.erase(records.begin());
    records.push_back(std::move(record));
}

}  // namespace

SimulatedWorkspace::SimulatedWorkspace(std::shared_ptr<DesktopModel> model, std::shared_ptr<SerialQueue> mainQueue)
    : model_(std::move(model)), mainQueue_(std::move(mainQueue)) {}

RunningApplication SimulatedWorkspace::describe(const SceneApp& app, int32_t frontmost) const {
    RunningApplication running{.pid = app.pid,
                               .activationPolicy = app.activationPolicy,
                               .isTerminated = app.isTerminated,
                               .isHidden = app.isHidden,
                               .isActive = app.pid == frontmost};
    if (!app.bundleID.empty()) running.bundleIdentifier = app.bundleID;
    if (!app.name.empty()) running.localizedName = app.name;
    if (!app.bundlePath.empty()) running.bundlePath = app.bundlePath;
    // The simulated Mac's file viewer is known by its bundle ID alone.
    if (app.bundleID == fileViewerBundleID) running.categories = {std::string(RunningApplication::fileManagerCategory)};
    return running;
}

std::optional<std::string> SimulatedWorkspace::desktopBundleIdentifier() const {
    return std::string(fileViewerBundleID);
}

std::optional<RunningApplication> SimulatedWorkspace::runningApplication(int32_t pid) const {
    auto app = model_->app(pid);
    if (!app) return std::nullopt;
    return describe(*app, model_->frontmostPid());
}

std::vector<RunningApplication> SimulatedWorkspace::runningApplications(std::string_view bundleIdentifier) const {
    const int32_t frontmost = model_->frontmostPid();
    std::vector<RunningApplication> found;
    for (const auto& app : model_->apps()) {
        if (!app.bundleID.empty() && app.bundleID == bundleIdentifier) found.push_back(describe(app, frontmost));
    }
    return found;
}

std::vector<RunningApplication> SimulatedWorkspace::runningApplications() const {
    const int32_t frontmost = model_->frontmostPid();
    std::vector<RunningApplication> all;
    for (const auto& app : model_->apps()) {
        if (!app.isTerminated) all.push_back(describe(app, frontmost));
    }
    return all;
}

std::optional<RunningApplication> SimulatedWorkspace::frontmostApplication() const {
    const int32_t frontmost = model_->frontmostPid();
    if (frontmost == 0) return std::nullopt;
    return runningApplication(frontmost);
}

std::optional<RunningApplication> SimulatedWorkspace::menuBarOwningApplication() const {
    return frontmostApplication();
}

int32_t SimulatedWorkspace::ownPid() const { return model_->hostPid(); }

std::optional<std::string> SimulatedWorkspace::ownBundleIdentifier() const {
    auto own = model_->app(model_->hostPid());
    if (!own || own->bundleID.empty()) return std::nullopt;
    return own->bundleID;
}

bool SimulatedWorkspace::activate(int32_t pid, ActivationOptions options) {
    return model_->activateApp(pid, options.allWindows);
}

bool SimulatedWorkspace::unhide(int32_t pid) { return model_->setAppHidden(pid, false); }

std::optional<std::string> SimulatedWorkspace::urlForApplication(std::string_view bundleIdentifier) const {
    for (const auto& installed : model_->installedApps()) {
        if (installed.bundleID == bundleIdentifier && !installed.bundlePath.empty()) return installed.bundlePath;
    }
    for (const auto& app : model_->apps()) {
        if (app.bundleID == bundleIdentifier && !app.bundlePath.empty()) return app.bundlePath;
    }
    return std::nullopt;
}

void SimulatedWorkspace::openApplication(std::string path, OpenConfiguration configuration,
                                         std::shared_ptr<SerialQueue> queue, OpenCompletion completion) {
    for (const auto& app : model_->apps()) {
        if (!app.isTerminated && !path.empty() && app.bundlePath == path) {
            // Opening an app kept in another stage-manager set brings it over.
            if (configuration.activates && app.staysBehind == SceneApp::StaysBehind::untilOpened) {
                model_->bringAppForward(app.pid);
            }
            queue->async([completion = std::move(completion), pid = app.pid] { completion(pid); });
            return;
        }
    }
    std::optional<SceneInstalledApp> found;
    for (auto& installed : model_->installedApps()) {
        if (installed.bundlePath == path && !path.empty()) found = std::move(installed);
    }
    if (!found) {
        queue->async([completion = std::move(completion)] { completion(std::unexpected(WorkspaceError::notFound)); });
        return;
    }
    if (!found->launchTime || *found->launchTime > configuration.deadline) {
        queue->asyncAfter(configuration.deadline, [completion = std::move(completion)] {
            completion(std::unexpected(WorkspaceError::timedOut));
        });
        return;
    }
    queue->asyncAfter(*found->launchTime,
                      [model = model_, app = std::move(*found), completion = std::move(completion)] {
                          completion(model->launchInstalledApp(app, app.opensWindow));
                      });
}

bool SimulatedWorkspace::activateFileViewerSelecting(const std::vector<std::string>& paths) {
    if (paths.empty()) return false;
    std::lock_guard guard(mutex_);
    keepBounded(fileViewerSelections_, paths, maxRecords);
    return true;
}

void SimulatedWorkspace::openURL(std::string url, std::shared_ptr<SerialQueue> queue,
                                 std::function<void(bool opened)> completion) {
    const bool opens = model_->prompts().urlsOpen && !url.empty();
    model_->journal().openURL(url);
    {
        std::lock_guard guard(mutex_);
        keepBounded(openedURLs_, std::move(url), maxRecords);
    }
    queue->async([completion = std::move(completion), opens] { completion(opens); });
}

std::shared_ptr<const MultiSizeImage> SimulatedWorkspace::iconForApplication(std::string_view bundleIdentifier) const {
    std::optional<uint32_t> colour;
    for (const auto& app : model_->apps()) {
        if (app.bundleID == bundleIdentifier && !bundleIdentifier.empty()) colour = app.iconRGB;
    }
    if (!colour) {
        for (const auto& installed : model_->installedApps()) {
            if (installed.bundleID == bundleIdentifier && !bundleIdentifier.empty()) colour = 0x808080;
        }
    }
    if (!colour) return nullptr;
    std::lock_guard guard(mutex_);
    auto& icon = icons_[std::string(bundleIdentifier)];
    if (!icon) icon = flatIcon(*colour);
    return icon;
}

std::shared_ptr<const MultiSizeImage> SimulatedWorkspace::iconForFile(std::string_view path) const {
    if (path.empty()) return nullptr;
    std::lock_guard guard(mutex_);
    auto& icon = icons_[""];  // no bundle identifier is empty, so files share this slot
    if (!icon) icon = flatIcon(0xB0B0B0);
    return icon;
}

Workspace::ObserverToken SimulatedWorkspace::addObserver(Observer observer) {
    return model_->addWorkspaceObserver(std::move(observer));
}

void SimulatedWorkspace::removeObserver(ObserverToken token) { model_->removeWorkspaceObserver(token); }

std::vector<std::string> SimulatedWorkspace::openedURLs() const {
    std::lock_guard guard(mutex_);
    return openedURLs_;
}

std::vector<std::vector<std::string>> SimulatedWorkspace::fileViewerSelections() const {
    std::lock_guard guard(mutex_);
    return fileViewerSelections_;
}

}  // namespace orvane
