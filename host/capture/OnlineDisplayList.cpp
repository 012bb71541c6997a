#include "host/capture/OnlineDisplayList.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace orvane {

OnlineDisplayList::OnlineDisplayList(Parts parts) : parts_(std::move(parts)) {}

std::vector<DisplayInfo> OnlineDisplayList::list(uint32_t virtualDisplayID) const {
    const WindowServer& windowServer = *parts_.windowServer;
    const auto online = windowServer.onlineDisplays();
    if (online.empty()) return {};
    const uint32_t mainID = windowServer.mainDisplayID();
    // Screen names belong to the user-interface thread; elsewhere they are
    // simply not known, and the list never waits for that thread.
    std::map<uint32_t, std::string> names;
    if (parts_.mainQueue->isCurrent()) {
        for (const auto& screen : parts_.screens->screens()) {
            if (screen.screenNumber) names.emplace(*screen.screenNumber, screen.localizedName);
        }
    }

    std::vector<DisplayInfo> list;
    list.reserve(online.size());
    for (uint32_t id : online) {
        DisplayInfo info{
            .displayID = id, .isMain = id == mainID, .isVirtual = virtualDisplayID != 0 && id == virtualDisplayID};
        if (auto named = names.find(id); named != names.end()) {
            info.name = named->second;
        } else if (info.isVirtual) {
            info.name = "Orvane Retina 虚拟屏";
        } else if (info.isMain) {
            info.name = "Mac 主显示器";
        } else {
            info.name = "显示器 #" + std::to_string(id);
        }
        if (const auto mode = windowServer.currentMode(id)) {
            info.width = std::max<int64_t>(mode->pixelWidth, 320);
            info.height = std::max<int64_t>(mode->pixelHeight, 240);
            const double pointsWide = std::max<double>(static_cast<double>(mode->width), 1);
            info.scaleFactor = static_cast<double>(mode->pixelWidth) / pointsWide >= 1.5 ? 2.0 : 1.0;
            info.refreshRate = mode->refreshRateHz > 0 ? mode->refreshRateHz : 60.0;
        } else {
            info.width = std::max<int64_t>(parts_.displays->pixelsWide(id), 320);
            info.height = std::max<int64_t>(parts_.displays->pixelsHigh(id), 240);
            info.scaleFactor = 1.0;
            info.refreshRate = 60.0;
        }
        const Rect bounds = windowServer.displayBounds(id).value_or(Rect{});
        info.originX = bounds.x;
        info.originY = bounds.y;
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace orvane
