#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/DockNotifications.h"
#include "platform/desktop/Launcher.h"

namespace orvane {

// The launcher of the simulated desktop: a bundle identifier names one of the
// scene's installed apps, whose process starts at once (the completion gets
// its pid) and whose first window shows after its launch time (never when it
// has none). A running app's second launch gives its pid. Requests are
// recorded.
class SimulatedLauncher final : public Launcher {
  public:
    explicit SimulatedLauncher(std::shared_ptr<DesktopModel> model) : model_(std::move(model)) {}

    void openBundle(std::string bundleID, std::shared_ptr<SerialQueue> queue, Completion completion) override;
    void perform(FixedRequest request, std::shared_ptr<SerialQueue> queue,
                 std::function<void(bool)> completion) override;

    std::vector<std::string> openedBundles() const;
    std::vector<FixedRequest> requests() const;

    static constexpr size_t maxRecords = 1024;

  private:
    std::shared_ptr<DesktopModel> model_;
    mutable std::mutex mutex_;
    std::vector<std::string> openedBundles_;
    std::vector<FixedRequest> requests_;
};

// The Dock of the simulated desktop: its entry point exists when the scene's
// prompts list the notifications it takes (status 0; others -1). Sent names
// are recorded.
class SimulatedDockNotifications final : public DockNotifications {
  public:
    explicit SimulatedDockNotifications(std::shared_ptr<const DesktopModel> model) : model_(std::move(model)) {}

    std::optional<int32_t> send(std::string_view name) override;
    std::vector<std::string> sent() const;

  private:
    std::shared_ptr<const DesktopModel> model_;
    mutable std::mutex mutex_;
    std::vector<std::string> sent_;
};

}  // namespace orvane
