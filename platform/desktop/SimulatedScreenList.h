#pragma once

#include <memory>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/ScreenList.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The screens of the simulated desktop: every online display that mirrors no
// other, under its scene name. Each loses a 25-point menu bar at its top, and
// the main display the Dock's list height at its bottom. screens() checks that it runs on the main
// queue it was given.
class SimulatedScreenList final : public ScreenList {
  public:
    SimulatedScreenList(std::shared_ptr<const DesktopModel> model, std::shared_ptr<SerialQueue> mainQueue);

    std::vector<ScreenDescription> screens() const override;

    static constexpr double menuBarHeight = 25;

  private:
    std::shared_ptr<const DesktopModel> model_;
    std::shared_ptr<SerialQueue> mainQueue_;
};

}  // namespace orvane
