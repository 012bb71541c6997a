#include "platform/desktop/SimulatedVirtualDisplayService.h"

#include <utility>

namespace orvane {

namespace {

class SimulatedVirtualDisplay final : public VirtualDisplay {
  public:
    SimulatedVirtualDisplay(std::shared_ptr<DesktopModel> model, uint32_t displayID)
        : model_(std::move(model)), displayID_(displayID) {}
    ~SimulatedVirtualDisplay() override { model_->removeVirtualDisplay(displayID_, false); }

    SimulatedVirtualDisplay(const SimulatedVirtualDisplay&) = delete;
    SimulatedVirtualDisplay& operator=(const SimulatedVirtualDisplay&) = delete;

    bool applySettings(const VirtualDisplaySettings& settings) override {
        return model_->offerVirtualDisplaySettings(displayID_, settings);
    }

    uint32_t displayID() const override { return model_->takeDisplayFault(DisplayStep::displayID) ? 0 : displayID_; }

  private:
    std::shared_ptr<DesktopModel> model_;
    const uint32_t displayID_;
};

size_t slot(VirtualDisplayClass type) { return static_cast<size_t>(type); }

}  // namespace

SimulatedVirtualDisplayService::SimulatedVirtualDisplayService(std::shared_ptr<DesktopModel> model)
    : model_(std::move(model)) {}

bool SimulatedVirtualDisplayService::isClassAvailable(VirtualDisplayClass type) const {
    std::lock_guard guard(mutex_);
    return available_[slot(type)];
}

void SimulatedVirtualDisplayService::setClassAvailable(VirtualDisplayClass type, bool available) {
    std::lock_guard guard(mutex_);
    available_[slot(type)] = available;
}

std::optional<VirtualDisplayDescriptor> SimulatedVirtualDisplayService::makeDescriptor() {
    if (!isClassAvailable(VirtualDisplayClass::descriptor) || model_->takeDisplayFault(DisplayStep::makeDescriptor)) {
        return std::nullopt;
    }
    return VirtualDisplayDescriptor{};
}

std::optional<VirtualDisplaySettings> SimulatedVirtualDisplayService::makeSettings() {
    if (!isClassAvailable(VirtualDisplayClass::settings) || model_->takeDisplayFault(DisplayStep::makeSettings)) {
        return std::nullopt;
    }
    return VirtualDisplaySettings{};
}

std::optional<VirtualDisplayMode> SimulatedVirtualDisplayService::makeMode(uint32_t width, uint32_t height,
                                                                           double refreshRateHz) {
    if (!isClassAvailable(VirtualDisplayClass::mode) || model_->takeDisplayFault(DisplayStep::makeMode)) {
        return std::nullopt;
    }
    return VirtualDisplayMode{width, height, refreshRateHz};
}

std::shared_ptr<VirtualDisplay> SimulatedVirtualDisplayService::makeDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    if (!isClassAvailable(VirtualDisplayClass::display) || model_->takeDisplayFault(DisplayStep::makeDisplay)) {
        return nullptr;
    }
    const uint32_t displayID =
        model_->registerVirtualDisplay(descriptor.name, descriptor.maxPixelsWide, descriptor.maxPixelsHigh);
    auto display = std::make_shared<SimulatedVirtualDisplay>(model_, displayID);
    std::lock_guard guard(mutex_);
    std::erase_if(made_, [](const Made& made) { return made.display.expired(); });
    made_.push_back({displayID, display, descriptor.queue, descriptor.terminationHandler});
    descriptors_.push_back(descriptor);
    return display;
}

bool SimulatedVirtualDisplayService::endDisplay(uint32_t displayID) {
    std::shared_ptr<VirtualDisplay> display;
    Made ended;
    {
        std::lock_guard guard(mutex_);
        for (const auto& made : made_) {
            if (made.displayID != displayID) continue;
            display = made.display.lock();
            ended = made;
        }
    }
    if (!display) return false;
    model_->removeVirtualDisplay(displayID, true);
    if (ended.queue && ended.terminationHandler) {
        ended.queue->async([handler = std::move(ended.terminationHandler), display] { handler(display); });
    }
    return true;
}

std::vector<VirtualDisplayDescriptor> SimulatedVirtualDisplayService::descriptors() const {
    std::lock_guard guard(mutex_);
    return descriptors_;
}

}  // namespace orvane
