#pragma once

#include <memory>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/EventPoster.h"

namespace orvane {

// Posts into the simulated desktop, which records each event and applies it.
class SimulatedEventPoster final : public EventPoster {
  public:
    explicit SimulatedEventPoster(std::shared_ptr<DesktopModel> model) : model_(std::move(model)) {}

    bool isAvailable() const override { return true; }
    void post(const SystemEvent& event) override { model_->postEvent(event); }
    void warpPointer(Point location, bool reassociate) override { model_->warpPointer(location, reassociate); }
    double secondsSinceLastEvent(SystemEventType type) const override { return model_->secondsSinceLastEvent(type); }

  private:
    std::shared_ptr<DesktopModel> model_;
};

}  // namespace orvane
