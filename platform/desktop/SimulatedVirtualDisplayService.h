#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/VirtualDisplayService.h"

namespace orvane {

// The virtual-display service of the simulated desktop. A display it makes
// joins the model with its first accepted settings and takes its modes as the
// model's VirtualDisplayBehaviour says; dropping it takes it off the model.
// Each making step fails when the model's display faults say so, and each
// class can be made unavailable.
class SimulatedVirtualDisplayService final : public VirtualDisplayService {
  public:
    explicit SimulatedVirtualDisplayService(std::shared_ptr<DesktopModel> model);

    bool isClassAvailable(VirtualDisplayClass type) const override;
    std::optional<VirtualDisplayDescriptor> makeDescriptor() override;
    std::optional<VirtualDisplaySettings> makeSettings() override;
    std::optional<VirtualDisplayMode> makeMode(uint32_t width, uint32_t height, double refreshRateHz) override;
    std::shared_ptr<VirtualDisplay> makeDisplay(const VirtualDisplayDescriptor& descriptor) override;

    // ---- scripting -----------------------------------------------------------------------------
    void setClassAvailable(VirtualDisplayClass type, bool available);
    // Ends a live display as the window server does by itself: it leaves the
    // desktop at once, and its descriptor's termination handler runs later
    // on the descriptor's queue, handed the display. False when no live
    // display has this ID.
    bool endDisplay(uint32_t displayID);
    // Every descriptor a display was made from, oldest first.
    std::vector<VirtualDisplayDescriptor> descriptors() const;

  private:
    struct Made {
        uint32_t displayID = 0;
        std::weak_ptr<VirtualDisplay> display;
        std::shared_ptr<SerialQueue> queue;
        std::function<void(std::shared_ptr<VirtualDisplay>)> terminationHandler;
    };

    std::shared_ptr<DesktopModel> model_;
    mutable std::mutex mutex_;
    std::array<bool, 4> available_{true, true, true, true};
    std::vector<Made> made_;
    std::vector<VirtualDisplayDescriptor> descriptors_;
};

}  // namespace orvane
