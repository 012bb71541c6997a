// Finding and launching apps.

#include <algorithm>

#include "host/catalog/AppCatalog.h"

namespace orvane {

namespace ax = accessibility;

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
