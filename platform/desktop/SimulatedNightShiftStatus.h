#pragma once

#include <memory>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/NightShiftStatusSource.h"

namespace orvane {

// The night-shift status of the simulated desktop: the model's status, whose
// absence fails every read (as a system without the service); a status
// without a strength fails the strength read only.
class SimulatedNightShiftStatus final : public NightShiftStatusSource {
  public:
    explicit SimulatedNightShiftStatus(std::shared_ptr<const DesktopModel> model) : model_(std::move(model)) {}

    std::optional<bool> readActive() const override {
        const auto status = model_->nightShift();
        if (!status) return std::nullopt;
        return status->active;
    }

    std::optional<float> readStrength() const override {
        const auto status = model_->nightShift();
        if (!status) return std::nullopt;
        return status->strength;
    }

  private:
    std::shared_ptr<const DesktopModel> model_;
};

}  // namespace orvane
