#include "platform/desktop/SimulatedWorkspace.h"

#include "core/common/Check.h"

namespace orvane {

namespace {

RunningApplication describe(const SceneApp& app) {
    RunningApplication running{
        .pid = app.pid, .activationPolicy = app.activationPolicy, .isTerminated = app.isTerminated};
    if (!app.bundleID.empty()) running.bundleIdentifier = app.bundleID;
    if (!app.name.empty()) running.localizedName = app.name;
    return running;
}

}  // namespace

SimulatedWorkspace::SimulatedWorkspace(std::shared_ptr<DesktopModel> model, std::shared_ptr<SerialQueue> mainQueue)
    : model_(std::move(model)), mainQueue_(std::move(mainQueue)) {}

std::optional<RunningApplication> SimulatedWorkspace::runningApplication(int32_t pid) const {
    auto app = model_->app(pid);
    if (!app) return std::nullopt;
    return describe(*app);
}

std::vector<RunningApplication> SimulatedWorkspace::runningApplications(std::string_view bundleIdentifier) const {
    std::vector<RunningApplication> found;
    for (const auto& app : model_->apps()) {
        if (!app.bundleID.empty() && app.bundleID == bundleIdentifier) found.push_back(describe(app));
    }
    return found;
}

int32_t SimulatedWorkspace::ownPid() const { return model_->hostPid(); }

bool SimulatedWorkspace::activate(int32_t pid, ActivationOptions options) {
    ORVANE_CHECK(mainQueue_->isCurrent()) << "activate() off the main queue";
    return model_->activateApp(pid, options.allWindows);
}

}  // namespace orvane
