#include "platform/x11/X11ScreenGrowth.h"

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "platform/store/AtomicFile.h"
#include "platform/x11/X11RandrLayout.h"

namespace orvane {

namespace {

// When the server gives no physical size, the screen is taken at 96 pixels
// per inch (what X servers assume): 1920 pixels are 508 mm.
constexpr double fallbackPixelsPerMm = 96.0 / 25.4;

bool answered(const X11Connection& connection, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(connection.raw(), cookie);
    const bool succeeded = error == nullptr;
    std::free(error);
    return succeeded;
}

uint32_t millimetres(double pixels, double pixelsPerMm) {
    return static_cast<uint32_t>(std::lround(pixels / pixelsPerMm));
}

// RRSetMonitor, sent by hand: the request libxcb 1.15 generates leaves its
// trailing padding vector unset, so what it sends depends on the stack (an
// assertion in libxcb, or a request the server drops). The request is its
// 8-byte header, the 24-byte monitor and its outputs, all whole words.
xcb_void_cookie_t sendSetMonitor(const X11Connection& connection, xcb_randr_monitor_info_t info,
                                 const std::vector<uint32_t>& outputs) {
    xcb_randr_set_monitor_request_t header{};
    header.window = connection.root();
    iovec parts[5]{};
    parts[2] = {.iov_base = &header, .iov_len = sizeof header};
    parts[3] = {.iov_base = &info, .iov_len = sizeof info};
    parts[4] = {.iov_base = const_cast<uint32_t*>(outputs.data()), .iov_len = outputs.size() * sizeof(uint32_t)};
    const xcb_protocol_request_t request{.count = outputs.empty() ? size_t{2} : size_t{3},
                                         .ext = &xcb_randr_id,
                                         .opcode = XCB_RANDR_SET_MONITOR,
                                         .isvoid = 1};
    return {xcb_send_request(connection.raw(), XCB_REQUEST_CHECKED, parts + 2, &request)};
}

bool lists(const std::vector<uint32_t>& ids, uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

std::string atomName(const X11Connection& connection, xcb_atom_t atom) {
    auto* raw = connection.raw();
    auto reply = connection.waitReply<xcb_get_atom_name_reply_t>(xcb_get_atom_name(raw, atom));
    if (!reply) return {};
    return {xcb_get_atom_name_name(reply.get()), static_cast<size_t>(xcb_get_atom_name_name_length(reply.get()))};
}

}  // namespace

std::optional<X11FramebufferSize> X11ScreenGrowth::framebuffer(const X11Connection& connection) {
    auto* raw = connection.raw();
    auto geometry = connection.waitReply<xcb_get_geometry_reply_t>(xcb_get_geometry(raw, connection.root()));
    if (!geometry) return std::nullopt;
    X11FramebufferSize size{.width = geometry->width, .height = geometry->height};
    auto info =
        connection.waitReply<xcb_randr_get_screen_info_reply_t>(xcb_randr_get_screen_info(raw, connection.root()));
    const int count = info ? xcb_randr_get_screen_info_sizes_length(info.get()) : 0;
    if (info && info->sizeID < count) {
        const auto& current = xcb_randr_get_screen_info_sizes(info.get())[info->sizeID];
        if (current.width == size.width && current.height == size.height) {
            size.widthMm = current.mwidth;
            size.heightMm = current.mheight;
        }
    }
    if (size.widthMm == 0 || size.heightMm == 0) {
        size.widthMm = millimetres(size.width, fallbackPixelsPerMm);
        size.heightMm = millimetres(size.height, fallbackPixelsPerMm);
    }
    return size;
}

std::optional<std::pair<uint32_t, uint32_t>> X11ScreenGrowth::maximumSize(const X11Connection& connection) {
    auto range = connection.waitReply<xcb_randr_get_screen_size_range_reply_t>(
        xcb_randr_get_screen_size_range(connection.raw(), connection.root()));
    if (!range) return std::nullopt;
    return std::pair<uint32_t, uint32_t>{range->max_width, range->max_height};
}

bool X11ScreenGrowth::resize(const X11Connection& connection, const X11FramebufferSize& size) {
    return answered(connection, xcb_randr_set_screen_size_checked(
                                    connection.raw(), connection.root(), static_cast<uint16_t>(size.width),
                                    static_cast<uint16_t>(size.height), size.widthMm, size.heightMm));
}

bool X11ScreenGrowth::setMonitor(const X11Connection& connection, xcb_atom_t name, const Rect& rootPixels,
                                 const X11FramebufferSize& screen, const std::vector<uint32_t>& outputs) {
    // The monitor gets the screen's pixel density, so that what reads its
    // millimetres sees the same dots per inch as on the outputs.
    const double perMmWide =
        screen.widthMm > 0 ? screen.width / static_cast<double>(screen.widthMm) : fallbackPixelsPerMm;
    const double perMmHigh =
        screen.heightMm > 0 ? screen.height / static_cast<double>(screen.heightMm) : fallbackPixelsPerMm;
    xcb_randr_monitor_info_t info{.name = name,
                                  .primary = 0,
                                  .automatic = 0,
                                  .nOutput = static_cast<uint16_t>(outputs.size()),
                                  .x = static_cast<int16_t>(rootPixels.x),
                                  .y = static_cast<int16_t>(rootPixels.y),
                                  .width = static_cast<uint16_t>(rootPixels.width),
                                  .height = static_cast<uint16_t>(rootPixels.height),
                                  .width_in_millimeters = millimetres(rootPixels.width, perMmWide),
                                  .height_in_millimeters = millimetres(rootPixels.height, perMmHigh)};
    return answered(connection, sendSetMonitor(connection, info, outputs));
}

void X11ScreenGrowth::deleteMonitor(const X11Connection& connection, xcb_atom_t name) {
    // A monitor that is already gone answers BadName; either way it is gone.
    (void)answered(connection, xcb_randr_delete_monitor_checked(connection.raw(), connection.root(), name));
}

std::vector<std::string> X11ScreenGrowth::outputlessMonitors(const X11Connection& connection,
                                                             const std::vector<uint32_t>& allowed) {
    auto* raw = connection.raw();
    auto reply =
        connection.waitReply<xcb_randr_get_monitors_reply_t>(xcb_randr_get_monitors(raw, connection.root(), 0));
    std::vector<std::string> names;
    if (!reply) return names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const auto* outputs = xcb_randr_monitor_info_outputs(it.data);
        if (std::all_of(outputs, outputs + it.data->nOutput, [&](uint32_t output) { return lists(allowed, output); }))
            names.push_back(atomName(connection, it.data->name));
    }
    return names;
}

std::optional<X11SpareOutput> X11ScreenGrowth::spareOutput(const X11Connection& connection,
                                                           const std::vector<X11SpareOutput>& taken,
                                                           const std::vector<uint32_t>& reusable) {
    auto* raw = connection.raw();
    auto resources = connection.waitReply<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current(raw, connection.root()));
    if (!resources) return std::nullopt;
    const auto isTaken = [&](auto X11SpareOutput::*field, uint32_t id) {
        return std::any_of(taken.begin(), taken.end(), [&](const X11SpareOutput& spare) { return spare.*field == id; });
    };
    const auto* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources.get()); ++i) {
        if (isTaken(&X11SpareOutput::output, outputs[i])) continue;
        auto output = connection.waitReply<xcb_randr_get_output_info_reply_t>(
            xcb_randr_get_output_info(raw, outputs[i], resources->config_timestamp));
        if (!output || output->crtc != 0) continue;
        if (output->connection != XCB_RANDR_CONNECTION_DISCONNECTED && !lists(reusable, outputs[i])) continue;
        const auto* crtcs = xcb_randr_get_output_info_crtcs(output.get());
        for (int j = 0; j < xcb_randr_get_output_info_crtcs_length(output.get()); ++j) {
            if (isTaken(&X11SpareOutput::crtc, crtcs[j])) continue;
            auto crtc = connection.waitReply<xcb_randr_get_crtc_info_reply_t>(
                xcb_randr_get_crtc_info(raw, crtcs[j], resources->config_timestamp));
            if (crtc && crtc->mode == 0 && crtc->num_outputs == 0) return X11SpareOutput{outputs[i], crtcs[j]};
        }
    }
    return std::nullopt;
}

std::expected<void, std::string> X11ScreenGrowth::writeRecord(const std::filesystem::path& file,
                                                              const X11ScreenGrowthRecord& record) {
    nlohmann::json json{{"display", record.display},
                        {"framebuffer",
                         {{"width", record.framebuffer.width},
                          {"height", record.framebuffer.height},
                          {"widthMm", record.framebuffer.widthMm},
                          {"heightMm", record.framebuffer.heightMm}}},
                        {"monitors", record.monitors},
                        {"outputs", nlohmann::json::array()}};
    for (const auto& spare : record.outputs) {
        json["outputs"].push_back(
            {{"output", spare.output}, {"crtc", spare.crtc}, {"mode", spare.mode.mode}, {"modeName", spare.mode.name}});
    }
    const std::string text = json.dump(2);
    auto written = AtomicFile::write(file, ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!written) return std::unexpected(message(written.error()));
    return {};
}

std::expected<X11ScreenGrowthRecord, std::string> X11ScreenGrowth::readRecord(const std::filesystem::path& file) {
    auto bytes = AtomicFile::read(file, maxRecordBytes);
    if (!bytes) return std::unexpected(message(bytes.error()));
    const auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!json.is_object()) return std::unexpected(std::string("not a JSON object"));
    X11ScreenGrowthRecord record;
    const auto size = [](const nlohmann::json& value) -> std::optional<uint32_t> {
        // A framebuffer side is at most 32767 pixels (RandR's limit).
        if (!value.is_number_unsigned() || value.get<uint64_t>() > 32767) return std::nullopt;
        return value.get<uint32_t>();
    };
    const auto display = json.find("display");
    const auto framebuffer = json.find("framebuffer");
    const auto monitors = json.find("monitors");
    if (display == json.end() || !display->is_string()) return std::unexpected(std::string("no display"));
    if (framebuffer == json.end() || !framebuffer->is_object()) return std::unexpected(std::string("no framebuffer"));
    if (monitors == json.end() || !monitors->is_array()) return std::unexpected(std::string("no monitors"));
    record.display = display->get<std::string>();
    const auto field = [&](const char* key) { return size(framebuffer->value(key, nlohmann::json())); };
    const auto width = field("width"), height = field("height"), widthMm = field("widthMm"),
               heightMm = field("heightMm");
    if (!width || !height || !widthMm || !heightMm || *width == 0 || *height == 0) {
        return std::unexpected(std::string("a framebuffer size is missing or out of range"));
    }
    record.framebuffer = {*width, *height, *widthMm, *heightMm};
    for (const auto& name : *monitors) {
        if (!name.is_string() || name.get<std::string>().empty()) {
            return std::unexpected(std::string("a monitor name is not a string"));
        }
        record.monitors.push_back(name.get<std::string>());
    }
    // Records of hosts that showed no region on an output have none.
    const auto outputs = json.find("outputs");
    if (outputs == json.end()) return record;
    if (!outputs->is_array() || outputs->size() > X11ScreenLayout::maxEntries)
        return std::unexpected(std::string("the outputs are not a short list"));
    const auto id = [](const nlohmann::json& entry, const char* key) -> std::optional<uint32_t> {
        const auto value = entry.value(key, nlohmann::json());
        if (!value.is_number_unsigned() || value.get<uint64_t>() > UINT32_MAX) return std::nullopt;
        return value.get<uint32_t>();
    };
    for (const auto& entry : *outputs) {
        if (!entry.is_object()) return std::unexpected(std::string("an output is not an object"));
        const auto output = id(entry, "output"), crtc = id(entry, "crtc"), mode = id(entry, "mode");
        const auto modeName = entry.value("modeName", nlohmann::json());
        if (!output || !crtc || !mode || !modeName.is_string())
            return std::unexpected(std::string("an output is missing a field"));
        record.outputs.push_back({.output = *output,
                                  .crtc = *crtc,
                                  .mode = {.mode = *mode, .name = modeName.get<std::string>(), .outputs = {*output}}});
    }
    return record;
}

std::string X11ScreenGrowth::restoreFromRecord(const std::shared_ptr<X11Connection>& shared,
                                               const std::filesystem::path& file) {
    const X11Connection& connection = *shared;
    auto record = readRecord(file);
    if (!record) {
        if (std::filesystem::exists(file)) {
            (void)AtomicFile::remove(file);
            return fmt::format("an unreadable record of virtual displays was dropped ({})", record.error());
        }
        return {};
    }
    // Another X display's record waits for a host on that display.
    if (record->display != connection.displayName()) return {};
    // A CRTC is switched off only while it shows nothing but the spare
    // output recorded with it; a made mode goes once nothing shows it.
    const X11RandrLayout randr(shared);
    const auto layout = randr.read();
    std::vector<uint32_t> spares;
    for (const auto& spare : record->outputs) {
        spares.push_back(spare.output);
        const auto crtc = layout ? std::find_if(layout->crtcs.begin(), layout->crtcs.end(),
                                                [&](const X11CrtcLayout& c) { return c.crtc == spare.crtc; })
                                 : std::vector<X11CrtcLayout>::const_iterator{};
        if (layout && crtc != layout->crtcs.end() && crtc->mode != 0 &&
            crtc->outputs == std::vector<uint32_t>{spare.output}) {
            X11CrtcLayout off = *crtc;
            off.mode = 0;
            off.outputs.clear();
            if (!randr.setCrtc(off)) continue;
        }
        if (spare.mode.mode != 0) randr.removeMode(spare.mode);
    }
    // Only monitors that show nothing but what the host made are ours to
    // delete.
    const auto present = outputlessMonitors(connection, spares);
    size_t deleted = 0;
    for (const auto& name : record->monitors) {
        if (std::find(present.begin(), present.end(), name) == present.end()) continue;
        deleteMonitor(connection, connection.atom(name));
        ++deleted;
    }
    const auto now = framebuffer(connection);
    const bool resized = now &&
                         (now->width != record->framebuffer.width || now->height != record->framebuffer.height) &&
                         resize(connection, record->framebuffer);
    (void)AtomicFile::remove(file);
    return fmt::format("put back what an earlier host left: {} virtual display(s) removed, framebuffer {}", deleted,
                       resized ? fmt::format("{}x{} again", record->framebuffer.width, record->framebuffer.height)
                               : std::string("unchanged"));
}

}  // namespace orvane
