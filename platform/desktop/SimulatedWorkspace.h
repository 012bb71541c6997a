#pragma once

#include <memory>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The workspace of the simulated desktop. activate() checks that it runs on
// the main queue it was given.
class SimulatedWorkspace final : public Workspace {
  public:
    SimulatedWorkspace(std::shared_ptr<DesktopModel> model, std::shared_ptr<SerialQueue> mainQueue);

    std::optional<RunningApplication> runningApplication(int32_t pid) const override;
    std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) const override;
    int32_t ownPid() const override;
    bool activate(int32_t pid, ActivationOptions options) override;

  private:
    std::shared_ptr<DesktopModel> model_;
    std::shared_ptr<SerialQueue> mainQueue_;
};

}  // namespace orvane
