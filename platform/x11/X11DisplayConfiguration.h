#pragma once

#include <filesystem>
#include <memory>

#include "platform/desktop/DisplayConfiguration.h"
#include "platform/x11/X11DisplayMirror.h"
#include "platform/x11/X11Displays.h"

namespace orvane {

// The display configuration of an X screen as far as the host may change it:
// each monitor offers its current mode only, and switching modes fails (the
// host never picks another mode for the user's outputs). Mirror sets are
// made by rearranging the screen (X11DisplayMirror): a transaction may make
// outputs mirror one client-set monitor, or end their mirroring.
class X11DisplayConfiguration final : public DisplayConfiguration,
                                      public std::enable_shared_from_this<X11DisplayConfiguration> {
  public:
    // `dataFolder`: where the screen's arrangement is kept while it is
    // mirrored; empty keeps none.
    X11DisplayConfiguration(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays,
                            std::filesystem::path dataFolder);

    std::optional<std::vector<DisplayMode>> allModes(uint32_t displayID) const override;
    DisplayStatus setDisplayMode(uint32_t displayID, const DisplayMode& mode) override;
    uint32_t mirrorsDisplay(uint32_t displayID) const override;
    bool isOnline(uint32_t displayID) const override;
    int64_t pixelsWide(uint32_t displayID) const override;
    int64_t pixelsHigh(uint32_t displayID) const override;
    std::expected<std::unique_ptr<DisplayConfigurationTransaction>, DisplayStatus> beginConfiguration() override;

    // What a previous run left mirrored goes back (see X11DisplayMirror).
    void restoreAfterCrash() { mirror_.restoreAfterCrash(); }
    // Applies one transaction's mirror pairs (display, primary).
    DisplayStatus applyMirrors(const std::vector<std::pair<uint32_t, uint32_t>>& mirrors);

  private:
    std::shared_ptr<X11Displays> displays_;
    X11DisplayMirror mirror_;
};

}  // namespace orvane
