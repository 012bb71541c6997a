#include "platform/desktop/SimulatedLauncher.h"

#include <algorithm>

namespace orvane {

void SimulatedLauncher::openBundle(std::string bundleID, std::shared_ptr<SerialQueue> queue, Completion completion) {
    std::expected<int32_t, LaunchError> result = std::unexpected(LaunchError::notInstalled);
    if (!isValidBundleIdentifier(bundleID)) {
        result = std::unexpected(LaunchError::invalidBundleID);
    } else {
        {
            std::lock_guard guard(mutex_);
            if (openedBundles_.size() >= maxRecords) openedBundles_.erase(openedBundles_.begin());
            openedBundles_.push_back(bundleID);
        }
        for (const auto& app : model_->apps()) {
            if (!app.isTerminated && app.bundleID == bundleID) result = app.pid;
        }
        if (!result) {
            for (const auto& installed : model_->installedApps()) {
                if (installed.bundleID != bundleID) continue;
                const int32_t pid = model_->launchInstalledApp(installed, false);
                if (installed.launchTime) model_->openWindowLater(pid, *installed.launchTime);
                result = pid;
                break;
            }
        }
    }
    queue->async([completion = std::move(completion), result] { completion(result); });
}

void SimulatedLauncher::perform(FixedRequest request, std::shared_ptr<SerialQueue> queue,
                                std::function<void(bool)> completion) {
    {
        std::lock_guard guard(mutex_);
        if (requests_.size() >= maxRecords) requests_.erase(requests_.begin());
        requests_.push_back(request);
    }
    queue->async([completion = std::move(completion)] { completion(true); });
}

std::vector<std::string> SimulatedLauncher::openedBundles() const {
    std::lock_guard guard(mutex_);
    return openedBundles_;
}

std::vector<FixedRequest> SimulatedLauncher::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

std::optional<int32_t> SimulatedDockNotifications::send(std::string_view name) {
    const auto accepted = model_->prompts().dockNotifications;
    {
        std::lock_guard guard(mutex_);
        if (sent_.size() < 1024) sent_.emplace_back(name);
    }
    if (!accepted) return std::nullopt;
    return std::find(accepted->begin(), accepted->end(), name) != accepted->end() ? 0 : -1;
}

std::vector<std::string> SimulatedDockNotifications::sent() const {
    std::lock_guard guard(mutex_);
    return sent_;
}

}  // namespace orvane
