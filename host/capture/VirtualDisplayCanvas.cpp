#include "host/capture/VirtualDisplayCanvas.h"

#include "host/capture/VirtualDisplayModeRules.h"

namespace orvane {

void VirtualDisplayCanvas::built(const VirtualDisplayConfiguration& config, uint32_t maxPixels) {
    configuration_ = config;
    rotation_ = 0;
    maxBackingWidth_ = maxPixels;
    maxBackingHeight_ = maxPixels;
}

void VirtualDisplayCanvas::clear() { *this = {}; }

bool VirtualDisplayCanvas::fits(const VirtualDisplayConfiguration& request) const {
    return request.pixelWidth() <= maxBackingWidth_ && request.pixelHeight() <= maxBackingHeight_;
}

std::optional<uint32_t> VirtualDisplayCanvas::rotationFor(const VirtualDisplayConfiguration& request) const {
    if (!configuration_) return std::nullopt;
    return VirtualDisplayModeRules::rotationBetween(*configuration_, request);
}

}  // namespace orvane
