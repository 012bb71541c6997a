#pragma once

#include <memory>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/EventTaps.h"

namespace orvane {

// Event taps on the simulated desktop: they see the scripted physical mouse
// and every posted event. A session tap's handler runs on the thread that
// moved the mouse or posted the event.
class SimulatedEventTaps final : public EventTaps {
  public:
    explicit SimulatedEventTaps(std::shared_ptr<DesktopModel> model) : model_(std::move(model)) {}

    std::shared_ptr<EventTap> createListenOnlyTap(SystemEventMask mask, std::shared_ptr<SerialQueue> queue,
                                                  Handler handler) override {
        return model_->addEventTap(mask, std::move(queue), std::move(handler));
    }
    std::shared_ptr<EventTap> createSessionTap(SystemEventMask mask, ModifyingHandler handler) override {
        return model_->addSessionTap(mask, std::move(handler));
    }

  private:
    std::shared_ptr<DesktopModel> model_;
};

}  // namespace orvane
