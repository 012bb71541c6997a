#pragma once

#include <memory>

#include "platform/desktop/CursorSource.h"
#include "platform/desktop/DesktopModel.h"

namespace orvane {

// The pointer and cursor of the simulated desktop.
class SimulatedCursorSource final : public CursorSource {
  public:
    explicit SimulatedCursorSource(std::shared_ptr<const DesktopModel> model) : model_(std::move(model)) {}

    std::optional<Point> pointerLocation() const override { return model_->pointerLocation(); }
    std::optional<SystemCursor> currentSystemCursor() const override { return model_->currentCursor(); }
    SystemCursor arrowCursor() const override { return builtInCursor(CursorShape::arrow); }

  private:
    std::shared_ptr<const DesktopModel> model_;
};

}  // namespace orvane
