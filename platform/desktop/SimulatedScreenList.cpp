#include "platform/desktop/SimulatedScreenList.h"

#include "core/common/Check.h"

namespace orvane {

SimulatedScreenList::SimulatedScreenList(std::shared_ptr<const DesktopModel> model,
                                         std::shared_ptr<SerialQueue> mainQueue)
    : model_(std::move(model)), mainQueue_(std::move(mainQueue)) {}

std::vector<ScreenDescription> SimulatedScreenList::screens() const {
    ORVANE_CHECK(mainQueue_->isCurrent()) << "screens() off the main queue";
    std::vector<ScreenDescription> screens;
    for (const auto& display : model_->displays()) {
        if (display.isOnline && display.mirrorOf == 0) screens.push_back({display.displayID, display.name});
    }
    return screens;
}

}  // namespace orvane
