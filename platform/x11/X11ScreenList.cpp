#include "platform/x11/X11ScreenList.h"

#include "core/common/Check.h"
#include "platform/x11/X11Properties.h"

namespace orvane {

X11ScreenList::X11ScreenList(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays,
                             std::shared_ptr<SerialQueue> mainQueue)
    : connection_(std::move(connection)), displays_(std::move(displays)), mainQueue_(std::move(mainQueue)) {}

std::optional<Rect> X11ScreenList::workArea() const {
    auto* raw = connection_->raw();
    const auto root = connection_->root();
    auto areas = x11_property::request(raw, root, connection_->atom("_NET_WORKAREA"), 4 * 64);
    auto desktop = x11_property::request(raw, root, connection_->atom("_NET_CURRENT_DESKTOP"), 1);
    auto areasReply = connection_->waitReply<xcb_get_property_reply_t>(areas);
    auto desktopReply = connection_->waitReply<xcb_get_property_reply_t>(desktop);
    const auto values = x11_property::items(areasReply.get(), XCB_ATOM_CARDINAL);
    const size_t index = x11_property::item(desktopReply.get(), XCB_ATOM_CARDINAL).value_or(0);
    if (!values || values->size() < 4 * (index + 1)) return std::nullopt;
    const auto* area = values->data() + 4 * index;
    return Rect{static_cast<double>(static_cast<int32_t>(area[0])), static_cast<double>(static_cast<int32_t>(area[1])),
                static_cast<double>(area[2]), static_cast<double>(area[3])};
}

std::vector<ScreenDescription> X11ScreenList::screens() const {
    ORVANE_CHECK(mainQueue_->isCurrent()) << "screens() off the main queue";
    const auto monitors = displays_->monitors();
    const auto main = mainOf(monitors);
    if (!main) return {};
    const auto area = workArea();
    // Flipped about the main monitor's bottom edge.
    const auto flipped = [&](const Rect& pixels) {
        return Rect{pixels.x - main->rootPixels.x, main->rootPixels.maxY() - pixels.maxY(), pixels.width,
                    pixels.height};
    };
    std::vector<ScreenDescription> screens;
    for (const auto& monitor : monitors) {
        Rect visible = monitor.rootPixels;
        if (area) {
            const Rect inside = monitor.rootPixels.intersection(*area);
            if (inside.width > 0 && inside.height > 0) visible = inside;
        }
        screens.push_back({.screenNumber = monitor.displayID,
                           .localizedName = monitor.name,
                           .frame = flipped(monitor.rootPixels),
                           .visibleFrame = flipped(visible),
                           .backingScaleFactor = 1});
    }
    return screens;
}

}  // namespace orvane
