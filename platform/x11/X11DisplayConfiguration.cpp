#include "platform/x11/X11DisplayConfiguration.h"

namespace orvane {

std::optional<std::vector<DisplayMode>> X11DisplayConfiguration::allModes(uint32_t displayID) const {
    const auto monitor = displays_->monitor(displayID);
    if (!monitor) return std::nullopt;
    return std::vector<DisplayMode>{monitor->mode};
}

DisplayStatus X11DisplayConfiguration::setDisplayMode(uint32_t displayID, const DisplayMode&) {
    return displays_->monitor(displayID) ? DisplayStatus::failure : DisplayStatus::illegalArgument;
}

uint32_t X11DisplayConfiguration::mirrorsDisplay(uint32_t) const { return 0; }

bool X11DisplayConfiguration::isOnline(uint32_t displayID) const { return displays_->monitor(displayID).has_value(); }

int64_t X11DisplayConfiguration::pixelsWide(uint32_t displayID) const {
    const auto monitor = displays_->monitor(displayID);
    return monitor ? monitor->mode.pixelWidth : 0;
}

int64_t X11DisplayConfiguration::pixelsHigh(uint32_t displayID) const {
    const auto monitor = displays_->monitor(displayID);
    return monitor ? monitor->mode.pixelHeight : 0;
}

std::expected<std::unique_ptr<DisplayConfigurationTransaction>, DisplayStatus>
X11DisplayConfiguration::beginConfiguration() {
    return std::unexpected(DisplayStatus::failure);
}

}  // namespace orvane
