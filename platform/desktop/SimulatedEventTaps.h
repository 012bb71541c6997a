#pragma once

#include <memory>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/EventTaps.h"

namespace orvane {

// Event taps on the simulated desktop: they see the scripted physical mouse
// and every posted event.
class SimulatedEventTaps final : public EventTaps {
  public:
    explicit SimulatedEventTaps(std::shared_ptr<DesktopModel> model) : model_(std::move(model)) {}

    std::shared_ptr<EventTap> createListenOnlyTap(PointerEventMask mask, std::shared_ptr<SerialQueue> queue,
                                                  Handler handler) override {
        return model_->addEventTap(mask, std::move(queue), std::move(handler));
    }

  private:
    std::shared_ptr<DesktopModel> model_;
};

}  // namespace orvane
