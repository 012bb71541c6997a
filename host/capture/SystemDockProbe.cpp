#include "host/capture/SystemDockProbe.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/capture/VirtualDisplayModeRules.h"

namespace orvane {

namespace {

constexpr std::string_view dockBundleID = "com.apple.dock";
constexpr std::string_view dockAutohideKey = "autohide";
constexpr double dockMinimumDisplayWidth = 320;
constexpr double dockMinimumDisplayHeight = 240;
constexpr double dockMinimumListSide = 16;

}  // namespace

SystemDockProbe::SystemDockProbe(Parts parts) : parts_(std::move(parts)) {}

bool SystemDockProbe::isVisibleOnDisplay(uint32_t displayID) const {
    const auto autohide = parts_.preferences->copyAppValue(dockAutohideKey, dockBundleID);
    if (autohide && std::holds_alternative<bool>(*autohide) && std::get<bool>(*autohide)) return true;
    const Accessibility& ax = *parts_.accessibility;
    if (!ax.isProcessTrusted()) return true;
    const Rect display = parts_.windowServer->displayBounds(displayID).value_or(Rect{});
    if (display.width < dockMinimumDisplayWidth || display.height < dockMinimumDisplayHeight) return true;

    std::optional<int32_t> dockPid;
    for (const auto& app : parts_.workspace->runningApplications(dockBundleID)) {
        if (!app.isTerminated) {
            dockPid = app.pid;
            break;
        }
    }
    if (!dockPid) return true;

    const auto dock = ax.applicationElement(*dockPid);
    const auto children = ax.copyAttributeValue(dock, accessibility::childrenAttribute);
    const auto* elements = children ? std::get_if<std::vector<AccessibilityElement>>(&*children) : nullptr;
    if (elements == nullptr || elements->empty()) return true;
    const AccessibilityElement* list = &elements->front();
    for (const auto& element : *elements) {
        const auto role = ax.copyAttributeValue(element, accessibility::roleAttribute);
        const auto* text = role ? std::get_if<std::string>(&*role) : nullptr;
        if (text != nullptr && *text == accessibility::listRole) {
            list = &element;
            break;
        }
    }
    const auto position = ax.copyAttributeValue(*list, accessibility::positionAttribute);
    const auto size = ax.copyAttributeValue(*list, accessibility::sizeAttribute);
    const auto* origin = position ? std::get_if<Point>(&*position) : nullptr;
    const auto* extent = size ? std::get_if<Size>(&*size) : nullptr;
    if (origin == nullptr || extent == nullptr) return true;
    if (extent->width < dockMinimumListSide || extent->height < dockMinimumListSide) return true;
    return VirtualDisplayModeRules::dockListLiesOnDisplay({origin->x, origin->y, extent->width, extent->height},
                                                          display);
}

}  // namespace orvane
