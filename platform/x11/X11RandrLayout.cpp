#include "platform/x11/X11RandrLayout.h"

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane {

namespace {

constexpr double fixedPointOne = 65536.0;
// A made mode's blanking, as a reduced-blanking timing has it: 160 pixels
// across and 30 lines down around the picture.
constexpr uint16_t madeModeHorizontalBlank = 160;
constexpr uint16_t madeModeVerticalBlank = 30;
constexpr double madeModeRefreshHz = 60;

std::vector<int32_t> transformValues(const xcb_render_transform_t& t) {
    return {t.matrix11, t.matrix12, t.matrix13, t.matrix21, t.matrix22, t.matrix23, t.matrix31, t.matrix32, t.matrix33};
}

xcb_render_transform_t renderTransform(const std::vector<int32_t>& values) {
    const auto& v = values.size() == 9 ? values : identityTransform();
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}

const std::vector<int32_t>& orIdentity(const std::vector<int32_t>& values) {
    static const auto identity = identityTransform();
    return values.size() == 9 ? values : identity;
}

}  // namespace

uint32_t scaledMillimetres(uint32_t millimetres, uint16_t pixels, uint16_t fromPixels) {
    // The server refuses a size of 0 mm; a screen that gave none is taken
    // at 96 dots per inch.
    if (millimetres == 0 || fromPixels == 0) return static_cast<uint32_t>(std::lround(pixels * 25.4 / 96));
    return static_cast<uint32_t>(std::lround(static_cast<double>(millimetres) * pixels / fromPixels));
}

std::vector<int32_t> identityTransform() {
    const auto one = static_cast<int32_t>(fixedPointOne);
    return {one, 0, 0, 0, one, 0, 0, 0, one};
}

std::vector<int32_t> scalingTransform(uint16_t sourceWidth, uint16_t sourceHeight, uint16_t modeWidth,
                                      uint16_t modeHeight, uint16_t rotation) {
    const bool quarterTurn = (rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
    const double across = quarterTurn ? modeHeight : modeWidth;
    const double down = quarterTurn ? modeWidth : modeHeight;
    auto transform = identityTransform();
    if (across > 0) transform[0] = static_cast<int32_t>(std::lround(sourceWidth / across * fixedPointOne));
    if (down > 0) transform[4] = static_cast<int32_t>(std::lround(sourceHeight / down * fixedPointOne));
    return transform;
}

X11RandrLayout::X11RandrLayout(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {
    auto* raw = connection_->raw();
    const auto* extension = xcb_get_extension_data(raw, &xcb_randr_id);
    if (extension == nullptr || extension->present == 0) return;
    auto version = connection_->waitReply<xcb_randr_query_version_reply_t>(xcb_randr_query_version(raw, 1, 5));
    hasRandr15_ = version && (version->major_version > 1 || version->minor_version >= 5);
}

std::optional<X11ScreenLayout> X11RandrLayout::read() const {
    if (!hasRandr15_) return std::nullopt;
    auto* raw = connection_->raw();
    const auto root = connection_->root();
    auto geometry = connection_->waitReply<xcb_get_geometry_reply_t>(xcb_get_geometry(raw, root));
    auto info = connection_->waitReply<xcb_randr_get_screen_info_reply_t>(xcb_randr_get_screen_info(raw, root));
    auto resources = connection_->waitReply<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current(raw, root));
    auto monitors = connection_->waitReply<xcb_randr_get_monitors_reply_t>(xcb_randr_get_monitors(raw, root, 0));
    if (!geometry || !info || !resources || !monitors) return std::nullopt;

    X11ScreenLayout layout{
        .display = connection_->displayName(), .widthPixels = geometry->width, .heightPixels = geometry->height};
    const auto* sizes = xcb_randr_get_screen_info_sizes(info.get());
    if (info->sizeID < xcb_randr_get_screen_info_sizes_length(info.get())) {
        layout.widthMm = sizes[info->sizeID].mwidth;
        layout.heightMm = sizes[info->sizeID].mheight;
    }
    const auto* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(resources.get()); ++i) {
        auto crtc = connection_->waitReply<xcb_randr_get_crtc_info_reply_t>(
            xcb_randr_get_crtc_info(raw, crtcs[i], resources->config_timestamp));
        auto transform =
            connection_->waitReply<xcb_randr_get_crtc_transform_reply_t>(xcb_randr_get_crtc_transform(raw, crtcs[i]));
        if (!crtc || !transform) return std::nullopt;
        const auto* outputs = xcb_randr_get_crtc_info_outputs(crtc.get());
        const auto* filter = xcb_randr_get_crtc_transform_current_filter_name(transform.get());
        layout.crtcs.push_back({.crtc = crtcs[i],
                                .mode = crtc->mode,
                                .x = crtc->x,
                                .y = crtc->y,
                                .rotation = crtc->rotation,
                                .outputs = {outputs, outputs + xcb_randr_get_crtc_info_outputs_length(crtc.get())},
                                .transform = transformValues(transform->current_transform),
                                .filter = std::string(filter, transform->current_len)});
    }
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const auto* monitor = it.data;
        if (monitor->automatic != 0) continue;
        auto name = connection_->waitReply<xcb_get_atom_name_reply_t>(xcb_get_atom_name(raw, monitor->name));
        if (!name) return std::nullopt;
        const auto* outputs = xcb_randr_monitor_info_outputs(monitor);
        layout.monitors.push_back({.name = std::string(xcb_get_atom_name_name(name.get()),
                                                       static_cast<size_t>(xcb_get_atom_name_name_length(name.get()))),
                                   .primary = monitor->primary != 0,
                                   .x = monitor->x,
                                   .y = monitor->y,
                                   .width = monitor->width,
                                   .height = monitor->height,
                                   .widthMm = monitor->width_in_millimeters,
                                   .heightMm = monitor->height_in_millimeters,
                                   .outputs = {outputs, outputs + xcb_randr_monitor_info_outputs_length(monitor)}});
    }
    return layout;
}

bool X11RandrLayout::apply(const X11ScreenLayout& target) const {
    const auto now = read();
    if (!now) return false;
    const uint16_t wideEnough = std::max(now->widthPixels, target.widthPixels);
    const uint16_t tallEnough = std::max(now->heightPixels, target.heightPixels);
    if (wideEnough != now->widthPixels || tallEnough != now->heightPixels) {
        if (!setScreenSize(wideEnough, tallEnough, scaledMillimetres(now->widthMm, wideEnough, now->widthPixels),
                           scaledMillimetres(now->heightMm, tallEnough, now->heightPixels))) {
            return false;
        }
    }
    auto resources = connection_->waitReply<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current(connection_->raw(), connection_->root()));
    if (!resources) return false;
    for (const auto& crtc : target.crtcs) {
        const auto current = std::find_if(now->crtcs.begin(), now->crtcs.end(),
                                          [&](const X11CrtcLayout& c) { return c.crtc == crtc.crtc; });
        if (current == now->crtcs.end()) return false;
        if (*current == crtc) continue;
        if (orIdentity(current->transform) != orIdentity(crtc.transform) || current->filter != crtc.filter) {
            const auto cookie = xcb_randr_set_crtc_transform_checked(
                connection_->raw(), crtc.crtc, renderTransform(crtc.transform),
                static_cast<uint16_t>(crtc.filter.size()), crtc.filter.data(), 0, nullptr);
            if (!succeeded(cookie)) return false;
        }
        if (!setCrtc(crtc, resources->config_timestamp)) return false;
    }
    for (const auto& monitor : target.monitors) {
        if (std::find(now->monitors.begin(), now->monitors.end(), monitor) != now->monitors.end()) continue;
        if (!setMonitor(monitor)) return false;
    }
    if (target.widthPixels != wideEnough || target.heightPixels != tallEnough) {
        return setScreenSize(target.widthPixels, target.heightPixels, target.widthMm, target.heightMm);
    }
    return true;
}

bool X11RandrLayout::setCrtc(const X11CrtcLayout& crtc) const {
    auto target = read();
    if (!target) return false;
    const auto found = std::find_if(target->crtcs.begin(), target->crtcs.end(),
                                    [&](const X11CrtcLayout& c) { return c.crtc == crtc.crtc; });
    if (found == target->crtcs.end()) return false;
    // What it scans out changes; its transform stays.
    found->mode = crtc.mode;
    found->x = crtc.x;
    found->y = crtc.y;
    found->rotation = crtc.rotation;
    found->outputs = crtc.outputs;
    target->monitors.clear();
    return apply(*target);
}

bool X11RandrLayout::supportsTransforms(uint32_t crtc) const {
    auto reply = connection_->waitReply<xcb_randr_get_crtc_transform_reply_t>(
        xcb_randr_get_crtc_transform(connection_->raw(), crtc));
    return reply && reply->has_transforms != 0;
}

std::optional<std::pair<uint16_t, uint16_t>> X11RandrLayout::modeSize(uint32_t mode) const {
    auto resources = connection_->waitReply<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current(connection_->raw(), connection_->root()));
    if (!resources) return std::nullopt;
    const auto* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(resources.get()); ++i) {
        if (modes[i].id == mode) return std::pair{modes[i].width, modes[i].height};
    }
    return std::nullopt;
}

std::optional<X11MadeMode> X11RandrLayout::makeMode(const std::string& name, uint16_t width, uint16_t height,
                                                    const std::vector<uint32_t>& outputs) const {
    xcb_randr_mode_info_t info{};
    info.width = width;
    info.height = height;
    info.hsync_start = static_cast<uint16_t>(width + 48);
    info.hsync_end = static_cast<uint16_t>(width + 80);
    info.htotal = static_cast<uint16_t>(width + madeModeHorizontalBlank);
    info.vsync_start = static_cast<uint16_t>(height + 3);
    info.vsync_end = static_cast<uint16_t>(height + 8);
    info.vtotal = static_cast<uint16_t>(height + madeModeVerticalBlank);
    info.dot_clock = static_cast<uint32_t>(static_cast<double>(info.htotal) * info.vtotal * madeModeRefreshHz);
    info.name_len = static_cast<uint16_t>(name.size());
    auto reply = connection_->waitReply<xcb_randr_create_mode_reply_t>(xcb_randr_create_mode(
        connection_->raw(), connection_->root(), info, static_cast<uint32_t>(name.size()), name.data()));
    if (!reply) return std::nullopt;
    X11MadeMode made{.mode = reply->mode, .name = name};
    for (uint32_t output : outputs) {
        if (!succeeded(xcb_randr_add_output_mode_checked(connection_->raw(), output, made.mode))) {
            removeMode(made);
            return std::nullopt;
        }
        made.outputs.push_back(output);
    }
    return made;
}

void X11RandrLayout::removeMode(const X11MadeMode& made) const {
    for (uint32_t output : made.outputs) {
        (void)succeeded(xcb_randr_delete_output_mode_checked(connection_->raw(), output, made.mode));
    }
    (void)succeeded(xcb_randr_destroy_mode_checked(connection_->raw(), made.mode));
}

bool X11RandrLayout::setScreenSize(uint16_t width, uint16_t height, uint32_t widthMm, uint32_t heightMm) const {
    return succeeded(
        xcb_randr_set_screen_size_checked(connection_->raw(), connection_->root(), width, height, widthMm, heightMm));
}

bool X11RandrLayout::setCrtc(const X11CrtcLayout& crtc, uint32_t configTimestamp) const {
    auto reply = connection_->waitReply<xcb_randr_set_crtc_config_reply_t>(xcb_randr_set_crtc_config(
        connection_->raw(), crtc.crtc, XCB_CURRENT_TIME, configTimestamp, crtc.x, crtc.y, crtc.mode, crtc.rotation,
        crtc.mode == 0 ? 0 : static_cast<uint32_t>(crtc.outputs.size()), crtc.outputs.data()));
    return reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
}

bool X11RandrLayout::setMonitor(const X11MonitorLayout& monitor) const {
    const xcb_atom_t name = connection_->atom(monitor.name);
    if (name == XCB_ATOM_NONE) return false;
    // The server refuses a second monitor of a name rather than moving the
    // first, so a monitor that exists goes first.
    (void)succeeded(xcb_randr_delete_monitor_checked(connection_->raw(), connection_->root(), name));
    xcb_randr_monitor_info_t info{.name = name,
                                  .primary = static_cast<uint8_t>(monitor.primary ? 1 : 0),
                                  .automatic = 0,
                                  .nOutput = static_cast<uint16_t>(monitor.outputs.size()),
                                  .x = monitor.x,
                                  .y = monitor.y,
                                  .width = monitor.width,
                                  .height = monitor.height,
                                  .width_in_millimeters = monitor.widthMm,
                                  .height_in_millimeters = monitor.heightMm};
    // Sent by hand: libxcb's own xcb_randr_set_monitor miscounts the
    // request's length and closes the connection. The request is the window,
    // then the monitor's fixed part, then its outputs.
    xcb_randr_set_monitor_request_t request{};
    request.window = connection_->root();
    std::array<iovec, 5> parts{};
    parts[2] = {.iov_base = &request, .iov_len = sizeof(request)};
    parts[3] = {.iov_base = &info, .iov_len = sizeof(info)};
    parts[4] = {.iov_base = const_cast<uint32_t*>(monitor.outputs.data()),
                .iov_len = monitor.outputs.size() * sizeof(uint32_t)};
    xcb_protocol_request_t protocol{.count = 3, .ext = &xcb_randr_id, .opcode = XCB_RANDR_SET_MONITOR, .isvoid = 1};
    const xcb_void_cookie_t cookie{
        xcb_send_request(connection_->raw(), XCB_REQUEST_CHECKED, parts.data() + 2, &protocol)};
    return succeeded(cookie);
}

// A checked request's error arrives before the reply of any later request,
// so a round trip with the connection's deadline tells whether it failed
// without ever blocking on xcb_request_check.
bool X11RandrLayout::succeeded(xcb_void_cookie_t cookie) const {
    auto* raw = connection_->raw();
    auto fence = connection_->waitReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(raw));
    if (!fence) {
        xcb_discard_reply(raw, cookie.sequence);
        return false;
    }
    X11Reply<xcb_generic_error_t> error(xcb_request_check(raw, cookie));
    return error == nullptr;
}

}  // namespace orvane
