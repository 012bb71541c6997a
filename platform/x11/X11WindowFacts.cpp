#include "platform/x11/X11WindowFacts.h"

#include <algorithm>

#include "platform/x11/X11Properties.h"

namespace orvane {

namespace {

// The requests of one window, sent together and answered in order, so that
// a list of windows costs one round trip rather than one per property.
struct PendingWindow {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t extents, types, states, desktop, opacity, pid, netName, name, windowClass, allowed, hints,
        protocols;
};

std::vector<xcb_atom_t> atomsOf(const xcb_get_property_reply_t* reply) {
    auto values = x11_property::items(reply, XCB_ATOM_ATOM);
    return values ? std::vector<xcb_atom_t>(values->begin(), values->end()) : std::vector<xcb_atom_t>{};
}

std::optional<std::string> titleOf(const xcb_get_property_reply_t* netName, const xcb_get_property_reply_t* name,
                                   xcb_atom_t utf8String) {
    if (auto text = x11_property::bytes(netName, utf8String)) return x11_property::boundedUtf8(*text);
    if (auto text = x11_property::bytes(name, utf8String)) return x11_property::boundedUtf8(*text);
    if (auto text = x11_property::bytes(name, XCB_ATOM_STRING)) return x11_property::latin1ToUtf8(*text);
    return std::nullopt;
}

// WM_CLASS: two NUL-terminated strings, instance then class.
void classOf(const xcb_get_property_reply_t* reply, X11WindowFacts& facts) {
    auto text = x11_property::bytes(reply, XCB_ATOM_STRING);
    if (!text) return;
    const auto end = std::find(text->begin(), text->end(), uint8_t{0});
    facts.instanceName = x11_property::latin1ToUtf8(ByteView(text->data(), static_cast<size_t>(end - text->begin())));
    if (end == text->end()) return;
    const auto start = end + 1;
    const auto classEnd = std::find(start, text->end(), uint8_t{0});
    facts.className = x11_property::latin1ToUtf8(ByteView(&*start, static_cast<size_t>(classEnd - start)));
}

}  // namespace

X11WindowFactsReader::X11WindowFactsReader(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

X11RootFacts X11WindowFactsReader::root() const {
    auto* raw = connection_->raw();
    const auto root = connection_->root();
    auto stacking = x11_property::request(raw, root, connection_->atom("_NET_CLIENT_LIST_STACKING"));
    auto clients = x11_property::request(raw, root, connection_->atom("_NET_CLIENT_LIST"));
    auto desktop = x11_property::request(raw, root, connection_->atom("_NET_CURRENT_DESKTOP"), 1);
    auto active = x11_property::request(raw, root, connection_->atom("_NET_ACTIVE_WINDOW"), 1);
    X11RootFacts facts;
    auto stackingReply = connection_->waitReply<xcb_get_property_reply_t>(stacking);
    if (auto windows = x11_property::items(stackingReply.get(), XCB_ATOM_WINDOW)) facts.stacking = std::move(*windows);
    auto clientsReply = connection_->waitReply<xcb_get_property_reply_t>(clients);
    if (auto windows = x11_property::items(clientsReply.get(), XCB_ATOM_WINDOW)) facts.clients = std::move(*windows);
    auto desktopReply = connection_->waitReply<xcb_get_property_reply_t>(desktop);
    facts.currentDesktop = x11_property::item(desktopReply.get(), XCB_ATOM_CARDINAL);
    auto activeReply = connection_->waitReply<xcb_get_property_reply_t>(active);
    if (auto window = x11_property::item(activeReply.get(), XCB_ATOM_WINDOW); window && *window != XCB_NONE) {
        facts.activeWindow = *window;
    }
    return facts;
}

std::optional<X11WindowFacts> X11WindowFactsReader::read(xcb_window_t window, std::chrono::milliseconds timeout) const {
    auto list = read(std::vector<xcb_window_t>{window}, timeout);
    if (list.empty()) return std::nullopt;
    return std::move(list.front());
}

std::vector<X11WindowFacts> X11WindowFactsReader::read(const std::vector<xcb_window_t>& windows,
                                                       std::chrono::milliseconds timeout) const {
    auto* raw = connection_->raw();
    const auto root = connection_->root();
    const xcb_atom_t extents = connection_->atom("_NET_FRAME_EXTENTS");
    const xcb_atom_t types = connection_->atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t states = connection_->atom("_NET_WM_STATE");
    const xcb_atom_t desktop = connection_->atom("_NET_WM_DESKTOP");
    const xcb_atom_t opacity = connection_->atom("_NET_WM_WINDOW_OPACITY");
    const xcb_atom_t pid = connection_->atom("_NET_WM_PID");
    const xcb_atom_t netName = connection_->atom("_NET_WM_NAME");
    const xcb_atom_t utf8String = connection_->atom("UTF8_STRING");
    const xcb_atom_t allowed = connection_->atom("_NET_WM_ALLOWED_ACTIONS");
    const xcb_atom_t protocols = connection_->atom("WM_PROTOCOLS");
    const uint32_t textUnits = x11_property::maxTextBytes / 4;
    std::vector<PendingWindow> pending;
    pending.reserve(windows.size());
    for (const auto window : windows) {
        pending.push_back(
            {window, xcb_get_window_attributes(raw, window), xcb_get_geometry(raw, window),
             xcb_translate_coordinates(raw, window, root, 0, 0), x11_property::request(raw, window, extents, 4),
             x11_property::request(raw, window, types, 32), x11_property::request(raw, window, states, 32),
             x11_property::request(raw, window, desktop, 1), x11_property::request(raw, window, opacity, 1),
             x11_property::request(raw, window, pid, 1), x11_property::request(raw, window, netName, textUnits),
             x11_property::request(raw, window, XCB_ATOM_WM_NAME, textUnits),
             x11_property::request(raw, window, XCB_ATOM_WM_CLASS, textUnits),
             x11_property::request(raw, window, allowed, 64),
             x11_property::request(raw, window, XCB_ATOM_WM_NORMAL_HINTS, 18),
             x11_property::request(raw, window, protocols, 16)});
    }
    // One deadline for the whole list: a stuck server costs the caller one
    // time-out, not one per reply.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [deadline] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    std::vector<X11WindowFacts> list;
    for (const auto& request : pending) {
        using Property = X11Reply<xcb_get_property_reply_t>;
        auto attributes = connection_->waitReply<xcb_get_window_attributes_reply_t>(request.attributes, left());
        auto geometry = connection_->waitReply<xcb_get_geometry_reply_t>(request.geometry, left());
        auto origin = connection_->waitReply<xcb_translate_coordinates_reply_t>(request.origin, left());
        Property replies[12] = {connection_->waitReply<xcb_get_property_reply_t>(request.extents, left()),
                                connection_->waitReply<xcb_get_property_reply_t>(request.types, left()),
                                connection_->waitReply<xcb_get_property_reply_t>(request.states, left()),
                                connection_->waitReply<xcb_get_property_reply_t>(request.desktop, left()),
                                connection_->waitReply<xcb_get_property_reply_t>(request.opacity, left()),
                                connection_->waitReply<xcb_get_property_reply_t>(request.pid, left()),
                                connection_->waitReply<xcb_get_property_reply_t>(request.netName, left()),
                                connection_->waitReply<xcb_get_property_reply_t>(request.name, left()),
                                connection_->waitReply<xcb_get_property_reply_t>(request.windowClass, left()),
                                connection_->waitReply<xcb_get_property_reply_t>(request.allowed, left()),
                                connection_->waitReply<xcb_get_property_reply_t>(request.hints, left()),
                                connection_->waitReply<xcb_get_property_reply_t>(request.protocols, left())};
        if (!attributes || !geometry || !origin) continue;  // the window went away
        X11WindowFacts facts{.window = request.window, .isViewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE};
        facts.clientRootPixels = {static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                                  static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
        facts.frameRootPixels = facts.clientRootPixels;
        if (auto frame = x11_property::items(replies[0].get(), XCB_ATOM_CARDINAL); frame && frame->size() == 4) {
            // Extents beyond any screen are a client's nonsense, not a frame.
            const auto bounded = [](uint32_t value) { return static_cast<double>(std::min<uint32_t>(value, 4096)); };
            const double left = bounded((*frame)[0]), right = bounded((*frame)[1]);
            const double top = bounded((*frame)[2]), bottom = bounded((*frame)[3]);
            facts.frameRootPixels = {facts.clientRootPixels.x - left, facts.clientRootPixels.y - top,
                                     facts.clientRootPixels.width + left + right,
                                     facts.clientRootPixels.height + top + bottom};
        }
        facts.types = atomsOf(replies[1].get());
        facts.states = atomsOf(replies[2].get());
        facts.desktop = x11_property::item(replies[3].get(), XCB_ATOM_CARDINAL);
        if (auto value = x11_property::item(replies[4].get(), XCB_ATOM_CARDINAL)) {
            facts.opacity = static_cast<double>(*value) / 0xFFFFFFFFu;
        }
        if (auto value = x11_property::item(replies[5].get(), XCB_ATOM_CARDINAL);
            value && *value > 0 && *value <= 0x7FFFFFFF) {
            facts.pid = static_cast<int32_t>(*value);
        }
        facts.title = titleOf(replies[6].get(), replies[7].get(), utf8String);
        classOf(replies[8].get(), facts);
        if (auto actions = x11_property::items(replies[9].get(), XCB_ATOM_ATOM)) {
            facts.allowedActions = std::vector<xcb_atom_t>(actions->begin(), actions->end());
        }
        // WM_NORMAL_HINTS: flags, then min size at 5-6 and max size at 7-8
        // (flag bits 4 and 5); equal and set, the window cannot be resized.
        if (auto hints = x11_property::items(replies[10].get(), XCB_ATOM_WM_SIZE_HINTS); hints && hints->size() >= 9) {
            const auto& h = *hints;
            facts.fixedSize = (h[0] & 16) && (h[0] & 32) && h[5] == h[7] && h[6] == h[8] && h[5] > 0;
        }
        facts.protocols = atomsOf(replies[11].get());
        list.push_back(std::move(facts));
    }
    return list;
}

}  // namespace orvane
