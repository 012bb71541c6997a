#pragma once

#include <memory>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/WindowServer.h"

namespace orvane {

// The window server of the simulated desktop. Window names are given only
// while the model allows screen recording, as on the platform. The online
// display list and the current mode fail when the model's display faults
// say so (DisplayStep::onlineDisplayList, DisplayStep::currentMode).
class SimulatedWindowServer final : public WindowServer {
  public:
    explicit SimulatedWindowServer(std::shared_ptr<DesktopModel> model);

    std::optional<std::vector<WindowListEntry>> windowList(WindowListQuery query) const override;
    std::optional<WindowListEntry> window(uint32_t windowNumber) const override;
    std::vector<uint32_t> onlineDisplays() const override;
    std::vector<uint32_t> activeDisplays() const override;
    uint32_t mainDisplayID() const override;
    std::optional<Rect> displayBounds(uint32_t displayID) const override;
    std::optional<DisplayMode> currentMode(uint32_t displayID) const override;
    uint32_t mirrorSetPrimary(uint32_t displayID) const override;

  private:
    std::shared_ptr<DesktopModel> model_;
};

}  // namespace orvane
