#pragma once

#include <memory>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/DisplayConfiguration.h"

namespace orvane {

// The display configuration of the simulated desktop. Each step fails when
// the model's display faults say so; a completed transaction changes the
// model's mirror sets at once and is recorded there.
class SimulatedDisplayConfiguration final : public DisplayConfiguration {
  public:
    explicit SimulatedDisplayConfiguration(std::shared_ptr<DesktopModel> model);

    std::optional<std::vector<DisplayMode>> allModes(uint32_t displayID) const override;
    DisplayStatus setDisplayMode(uint32_t displayID, const DisplayMode& mode) override;
    uint32_t mirrorsDisplay(uint32_t displayID) const override;
    bool isOnline(uint32_t displayID) const override;
    int64_t pixelsWide(uint32_t displayID) const override;
    int64_t pixelsHigh(uint32_t displayID) const override;
    std::expected<std::unique_ptr<DisplayConfigurationTransaction>, DisplayStatus> beginConfiguration() override;

  private:
    std::shared_ptr<DesktopModel> model_;
};

}  // namespace orvane
