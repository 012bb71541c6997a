#include "platform/x11/X11Displays.h"

#include <xcb/randr.h>

#include <algorithm>

namespace orvane {

std::optional<X11Monitor> mainOf(const std::vector<X11Monitor>& monitors) {
    if (monitors.empty()) return std::nullopt;
    const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.isPrimary; });
    return primary != monitors.end() ? *primary : monitors.front();
}

X11Displays::X11Displays(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {
    auto* raw = connection_->raw();
    const auto* extension = xcb_get_extension_data(raw, &xcb_randr_id);
    if (extension == nullptr || extension->present == 0) return;
    auto version = connection_->waitReply<xcb_randr_query_version_reply_t>(xcb_randr_query_version(raw, 1, 5));
    hasRandr15_ = version && (version->major_version > 1 || version->minor_version >= 5);
}

void X11Displays::forget() {
    std::lock_guard guard(mutex_);
    cached_.clear();
}

void X11Displays::tagVirtualMonitor(xcb_atom_t name, uint32_t displayID, const DisplayMode& mode) {
    std::lock_guard guard(mutex_);
    virtualTags_[name] = {.displayID = displayID, .mode = mode};
    cached_.clear();
}

void X11Displays::untagVirtualMonitor(xcb_atom_t name) {
    std::lock_guard guard(mutex_);
    virtualTags_.erase(name);
    cached_.clear();
}

std::vector<X11Monitor> X11Displays::monitors() const {
    std::lock_guard guard(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (cached_.empty() || now - readAt_ > freshness) {
        cached_ = read();
        readAt_ = now;
    }
    return cached_;
}

std::optional<X11Monitor> X11Displays::mainMonitor() const { return mainOf(monitors()); }

std::optional<X11Monitor> X11Displays::monitor(uint32_t displayID) const {
    for (auto& monitor : monitors()) {
        if (monitor.displayID == displayID) return monitor;
    }
    return std::nullopt;
}

Point X11Displays::globalOrigin() const {
    const auto main = mainMonitor();
    return main ? main->rootPixels.origin() : Point{};
}

std::optional<Rect> X11Displays::globalBounds(uint32_t displayID) const {
    const auto list = monitors();
    const auto main = mainOf(list);
    for (const auto& monitor : list) {
        if (monitor.displayID != displayID) continue;
        Rect bounds = monitor.rootPixels;
        bounds.x -= main->rootPixels.x;
        bounds.y -= main->rootPixels.y;
        return bounds;
    }
    return std::nullopt;
}

std::vector<X11Monitor> X11Displays::read() const {
    if (connection_->hasError()) return {};
    if (hasRandr15_) {
        if (auto list = readRandrMonitors(); !list.empty()) return list;
    }
    return {rootMonitor()};
}

X11Monitor X11Displays::rootMonitor() const {
    const auto& screen = connection_->screen();
    const double width = screen.width_in_pixels;
    const double height = screen.height_in_pixels;
    return {.displayID = rootDisplayID,
            .name = "X screen",
            .rootPixels = {0, 0, width, height},
            .isPrimary = true,
            .mode = {.width = screen.width_in_pixels,
                     .height = screen.height_in_pixels,
                     .pixelWidth = screen.width_in_pixels,
                     .pixelHeight = screen.height_in_pixels,
                     .refreshRateHz = fallbackRefreshHz}};
}

std::vector<X11Monitor> X11Displays::readRandrMonitors() const {
    auto* raw = connection_->raw();
    auto reply =
        connection_->waitReply<xcb_randr_get_monitors_reply_t>(xcb_randr_get_monitors(raw, connection_->root(), 1));
    if (!reply) return {};
    std::vector<X11Monitor> list;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const auto* info = it.data;
        if (info->width == 0 || info->height == 0) continue;
        X11Monitor monitor{.rootPixels = {static_cast<double>(info->x), static_cast<double>(info->y),
                                          static_cast<double>(info->width), static_cast<double>(info->height)},
                           .isPrimary = info->primary != 0};
        const int outputs = xcb_randr_monitor_info_outputs_length(info);
        const auto* output = xcb_randr_monitor_info_outputs(info);
        monitor.displayID = outputs > 0 ? output[0] : static_cast<uint32_t>(list.size() + 2);
        if (auto name = connection_->waitReply<xcb_get_atom_name_reply_t>(xcb_get_atom_name(raw, info->name))) {
            monitor.name.assign(xcb_get_atom_name_name(name.get()),
                                static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
        }
        if (const auto tag = virtualTags_.find(info->name); tag != virtualTags_.end()) {
            monitor.displayID = tag->second.displayID;
            monitor.mode = tag->second.mode;
            monitor.isVirtual = true;
        } else {
            monitor.mode = modeOfOutput(outputs > 0 ? output[0] : 0, monitor.rootPixels);
        }
        list.push_back(std::move(monitor));
    }
    return list;
}

DisplayMode X11Displays::modeOfOutput(uint32_t output, const Rect& pixels) const {
    const auto width = static_cast<int64_t>(pixels.width);
    const auto height = static_cast<int64_t>(pixels.height);
    DisplayMode mode{.width = width,
                     .height = height,
                     .pixelWidth = width,
                     .pixelHeight = height,
                     .refreshRateHz = fallbackRefreshHz};
    if (output == 0) return mode;
    auto* raw = connection_->raw();
    auto outputInfo = connection_->waitReply<xcb_randr_get_output_info_reply_t>(
        xcb_randr_get_output_info(raw, output, XCB_CURRENT_TIME));
    if (!outputInfo || outputInfo->crtc == XCB_NONE) return mode;
    auto crtc = connection_->waitReply<xcb_randr_get_crtc_info_reply_t>(
        xcb_randr_get_crtc_info(raw, outputInfo->crtc, XCB_CURRENT_TIME));
    auto resources = connection_->waitReply<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current(raw, connection_->root()));
    if (!crtc || !resources) return mode;
    const auto* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    const int count = xcb_randr_get_screen_resources_current_modes_length(resources.get());
    for (int i = 0; i < count; ++i) {
        if (modes[i].id != crtc->mode) continue;
        const double frame = static_cast<double>(modes[i].htotal) * static_cast<double>(modes[i].vtotal);
        if (frame > 0 && modes[i].dot_clock > 0) {
            const double rate = static_cast<double>(modes[i].dot_clock) / frame;
            if (rate >= 1 && rate <= 1000) mode.refreshRateHz = rate;
        }
    }
    return mode;
}

}  // namespace orvane
