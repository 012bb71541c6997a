#pragma once

#include <memory>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/EventPoster.h"

namespace orvane {

// Posts into the simulated desktop, which records each event and applies it.
class SimulatedEventPoster final : public EventPoster {
  public:
    explicit SimulatedEventPoster(std::shared_ptr<DesktopModel> model) : model_(std::move(model)) {}

    void post(const PointerEvent& event) override { model_->postEvent(event); }
    void warpPointer(Point location) override { model_->warpPointer(location); }

  private:
    std::shared_ptr<DesktopModel> model_;
};

}  // namespace orvane
