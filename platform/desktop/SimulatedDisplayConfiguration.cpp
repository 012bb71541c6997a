#include "platform/desktop/SimulatedDisplayConfiguration.h"

#include <utility>
#include <vector>

namespace orvane {

namespace {

class SimulatedTransaction final : public DisplayConfigurationTransaction {
  public:
    explicit SimulatedTransaction(std::shared_ptr<DesktopModel> model) : model_(std::move(model)) {}

    DisplayStatus configureMirror(uint32_t displayID, uint32_t primaryDisplayID) override {
        if (spent_) return DisplayStatus::failure;
        if (model_->takeDisplayFault(DisplayStep::configureMirror)) return DisplayStatus::failure;
        if (!model_->display(displayID) || displayID == primaryDisplayID) return DisplayStatus::illegalArgument;
        if (primaryDisplayID != 0 && !model_->display(primaryDisplayID)) return DisplayStatus::illegalArgument;
        mirrors_.emplace_back(displayID, primaryDisplayID);
        return DisplayStatus::success;
    }

    DisplayStatus complete(ConfigureOption) override {
        if (std::exchange(spent_, true)) return DisplayStatus::failure;
        return model_->applyMirrorConfiguration(mirrors_);
    }

    void cancel() override {
        spent_ = true;
        mirrors_.clear();
    }

  private:
    std::shared_ptr<DesktopModel> model_;
    std::vector<std::pair<uint32_t, uint32_t>> mirrors_;
    bool spent_ = false;
};

}  // namespace

SimulatedDisplayConfiguration::SimulatedDisplayConfiguration(std::shared_ptr<DesktopModel> model)
    : model_(std::move(model)) {}

std::optional<std::vector<DisplayMode>> SimulatedDisplayConfiguration::allModes(uint32_t displayID) const {
    if (model_->takeDisplayFault(DisplayStep::allModes)) return std::nullopt;
    return model_->offeredModes(displayID);
}

DisplayStatus SimulatedDisplayConfiguration::setDisplayMode(uint32_t displayID, const DisplayMode& mode) {
    return model_->requestDisplayMode(displayID, mode);
}

uint32_t SimulatedDisplayConfiguration::mirrorsDisplay(uint32_t displayID) const {
    auto display = model_->display(displayID);
    return display ? display->mirrorOf : 0;
}

bool SimulatedDisplayConfiguration::isOnline(uint32_t displayID) const {
    auto display = model_->display(displayID);
    return display && display->isOnline;
}

int64_t SimulatedDisplayConfiguration::pixelsWide(uint32_t displayID) const {
    auto display = model_->display(displayID);
    return display ? display->mode.pixelWidth : 0;
}

int64_t SimulatedDisplayConfiguration::pixelsHigh(uint32_t displayID) const {
    auto display = model_->display(displayID);
    return display ? display->mode.pixelHeight : 0;
}

std::expected<std::unique_ptr<DisplayConfigurationTransaction>, DisplayStatus>
SimulatedDisplayConfiguration::beginConfiguration() {
    if (model_->takeDisplayFault(DisplayStep::beginConfiguration)) return std::unexpected(DisplayStatus::failure);
    return std::make_unique<SimulatedTransaction>(model_);
}

}  // namespace orvane
