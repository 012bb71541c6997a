#pragma once

#include <memory>

#include "platform/desktop/DisplayConfiguration.h"
#include "platform/x11/X11Displays.h"

namespace orvane {

// The display configuration of an X screen as far as the host may change it:
// each monitor offers its current mode only, and switching modes or mirror
// sets fails (the host never reconfigures the user's X screen).
class X11DisplayConfiguration final : public DisplayConfiguration {
  public:
    explicit X11DisplayConfiguration(std::shared_ptr<X11Displays> displays) : displays_(std::move(displays)) {}

    std::optional<std::vector<DisplayMode>> allModes(uint32_t displayID) const override;
    DisplayStatus setDisplayMode(uint32_t displayID, const DisplayMode& mode) override;
    uint32_t mirrorsDisplay(uint32_t displayID) const override;
    bool isOnline(uint32_t displayID) const override;
    int64_t pixelsWide(uint32_t displayID) const override;
    int64_t pixelsHigh(uint32_t displayID) const override;
    std::expected<std::unique_ptr<DisplayConfigurationTransaction>, DisplayStatus> beginConfiguration() override;

  private:
    std::shared_ptr<X11Displays> displays_;
};

}  // namespace orvane
