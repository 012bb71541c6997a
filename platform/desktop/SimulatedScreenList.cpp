#include "platform/desktop/SimulatedScreenList.h"

#include <algorithm>

#include "core/common/Check.h"

namespace orvane {

SimulatedScreenList::SimulatedScreenList(std::shared_ptr<const DesktopModel> model,
                                         std::shared_ptr<SerialQueue> mainQueue)
    : model_(std::move(model)), mainQueue_(std::move(mainQueue)) {}

std::vector<ScreenDescription> SimulatedScreenList::screens() const {
    ORVANE_CHECK(mainQueue_->isCurrent()) << "screens() off the main queue";
    const auto displays = model_->displays();
    double mainHeight = 0;
    for (const auto& display : displays) {
        if (display.isMain) mainHeight = display.bounds.height;
    }
    const auto dock = model_->dockListFrame();
    std::vector<ScreenDescription> screens;
    for (const auto& display : displays) {
        if (!display.isOnline || display.mirrorOf != 0) continue;
        const Rect& bounds = display.bounds;
        // Flipped about the main display's bottom edge.
        const Rect frame{bounds.x, mainHeight - bounds.maxY(), bounds.width, bounds.height};
        Rect visible = frame;
        visible.height = std::max(0.0, visible.height - menuBarHeight);
        if (dock && display.isMain) {
            const double dockHeight = std::min(dock->height, visible.height);
            visible.y += dockHeight;
            visible.height -= dockHeight;
        }
        const double scale = bounds.width > 0 ? static_cast<double>(display.mode.pixelWidth) / bounds.width : 1;
        screens.push_back({.screenNumber = display.displayID,
                           .localizedName = display.name,
                           .frame = frame,
                           .visibleFrame = visible,
                           .backingScaleFactor = scale > 0 ? scale : 1});
    }
    return screens;
}

}  // namespace orvane
