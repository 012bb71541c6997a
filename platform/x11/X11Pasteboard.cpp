#include "platform/x11/X11Pasteboard.h"

#include <poll.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstring>
#include <variant>

#include <fmt/format.h>

#include "core/common/Check.h"
#include "core/common/Log.h"
#include "core/common/UrlComponents.h"
#include "platform/x11/X11Properties.h"

namespace orvane {

namespace {

const Logger clipboardLog{"Clipboard"};

constexpr std::string_view utf8String = "UTF8_STRING";
constexpr std::string_view plainText = "text/plain;charset=utf-8";
constexpr std::string_view uriList = "text/uri-list";
constexpr std::string_view gnomeFiles = "x-special/gnome-copied-files";
constexpr std::string_view passwordHint = "x-kde-passwordManagerHint";

// "file:///a%20b" for "/a b": each segment encoded, the slashes kept.
std::string fileUri(std::string_view path) {
    std::string uri = "file://";
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const auto segment =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        uri += percentEncodedQueryComponent(segment);
        if (slash == std::string_view::npos) break;
        uri += '/';
        start = slash + 1;
    }
    return uri;
}

std::vector<std::string> pathsOf(std::string_view list) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string_view::npos) end = list.size();
        auto line = list.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("file://") && !line.starts_with("#")) {
            if (auto path = percentDecoded(line.substr(7)); path && !path->empty()) paths.push_back(*path);
        }
        start = end + 1;
    }
    return paths;
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

std::shared_ptr<X11Pasteboard> X11Pasteboard::create(Runtime& runtime, const std::string& display) {
    auto connection = X11Connection::open(display);
    if (!connection) return nullptr;
    auto pasteboard = std::make_shared<X11Pasteboard>(Passkey{}, std::move(*connection), runtime.mainQueue());
    if (!pasteboard->setUp()) return nullptr;
    pasteboard->reader_ =
        runtime.startThread("com.orvane.x11.clipboard", [raw = pasteboard.get()] { raw->readLoop(); });
    return pasteboard;
}

X11Pasteboard::X11Pasteboard(Passkey, std::shared_ptr<X11Connection> connection, std::shared_ptr<SerialQueue> mainQueue)
    : connection_(std::move(connection)), mainQueue_(std::move(mainQueue)) {}

X11Pasteboard::~X11Pasteboard() {
    stopping_ = true;
    if (reader_) reader_->join();
}

bool X11Pasteboard::setUp() {
    auto* raw = connection_->raw();
    clipboard_ = connection_->atom("CLIPBOARD");
    window_ = xcb_generate_id(raw);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(raw, XCB_COPY_FROM_PARENT, window_, connection_->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const auto* fixes = xcb_get_extension_data(raw, &xcb_xfixes_id);
    if (fixes != nullptr && fixes->present != 0 &&
        connection_->waitReply<xcb_xfixes_query_version_reply_t>(xcb_xfixes_query_version(raw, 4, 0))) {
        fixesEvent_ = static_cast<uint8_t>(fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        xcb_xfixes_select_selection_input(raw, window_, clipboard_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    xcb_flush(raw);
    return !connection_->hasError();
}

void X11Pasteboard::checkMainQueue() const {
    ORVANE_CHECK(mainQueue_->isCurrent()) << "the pasteboard is used off the main queue";
}

// ---- the event thread --------------------------------------------------------------------------

void X11Pasteboard::readLoop() {
    auto* raw = connection_->raw();
    while (!stopping_ && !connection_->hasError()) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(raw)) {
            handle(*event);
            std::free(event);
        }
        {
            // A requestor that stopped taking chunks is dropped.
            std::lock_guard guard(mutex_);
            const auto now = std::chrono::steady_clock::now();
            std::erase_if(sends_, [&](const Send& send) { return now - send.lastStep > sendTimeout; });
        }
        pollfd descriptor{.fd = xcb_get_file_descriptor(raw), .events = POLLIN, .revents = 0};
        ::poll(&descriptor, 1, 50);
    }
}

void X11Pasteboard::handle(const xcb_generic_event_t& event) {
    const uint8_t type = event.response_type & 0x7F;
    if (fixesEvent_ != 0 && type == fixesEvent_) {
        const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
        std::lock_guard guard(mutex_);
        if (notify.owner != window_) ++changeCount_;  // our own writes counted themselves
        return;
    }
    switch (type) {
        case XCB_SELECTION_REQUEST: answer(reinterpret_cast<const xcb_selection_request_event_t&>(event)); return;
        case XCB_SELECTION_CLEAR: {
            std::lock_guard guard(mutex_);
            owning_ = false;
            owned_.clear();
            return;
        }
        case XCB_SELECTION_NOTIFY: {
            const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
            if (notify.requestor != window_) return;
            {
                // The late answer of a read that gave up is not this read's.
                std::lock_guard guard(mutex_);
                if (!read_ || read_->target != notify.target) return;
                if (notify.property != XCB_NONE && notify.property != read_->property) return;
            }
            if (notify.property == XCB_NONE) {
                std::lock_guard guard(mutex_);
                if (read_ && !read_->done) read_->done = true;
                readDone_.notify_all();
                return;
            }
            collectRead(nullptr);
            return;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (notify.window == window_) {
                if (notify.state == XCB_PROPERTY_NEW_VALUE) collectRead(&notify);
            } else if (notify.state == XCB_PROPERTY_DELETE) {
                continueSend(notify);
            }
            return;
        }
        default: return;
    }
}

// Takes the transfer property: the whole value, the INCR announcement, or
// (with `event`) the next INCR chunk; a zero-length chunk ends the transfer.
void X11Pasteboard::collectRead(const xcb_property_notify_event_t* event) {
    xcb_atom_t property = XCB_NONE;
    {
        // A chunk into another property is a transfer given up on earlier.
        std::lock_guard guard(mutex_);
        if (!read_ || read_->done || (event != nullptr && (!read_->incremental || event->atom != read_->property))) {
            return;
        }
        property = read_->property;
    }
    auto reply = connection_->waitReply<xcb_get_property_reply_t>(
        xcb_get_property(connection_->raw(), 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, maxReadBytes / 4 + 1));
    std::lock_guard guard(mutex_);
    if (!read_ || read_->done || read_->property != property) return;
    const auto finish = [&](bool ok) {
        read_->done = true;
        read_->ok = ok;
        readDone_.notify_all();
    };
    if (!reply) return finish(false);
    read_->lastStep = std::chrono::steady_clock::now();
    if (event == nullptr && reply->type == connection_->atom("INCR")) {
        read_->incremental = true;  // the delete above asked for the first chunk
        return;
    }
    const int length = xcb_get_property_value_length(reply.get());
    if (length <= 0) return finish(read_->incremental);
    if (reply->bytes_after > 0 || read_->bytes.size() + static_cast<size_t>(length) > maxReadBytes) {
        read_->overCap = true;
        return finish(false);
    }
    const auto* value = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
    read_->bytes.insert(read_->bytes.end(), value, value + length);
    if (!read_->incremental) finish(true);
}

void X11Pasteboard::answer(const xcb_selection_request_event_t& request) {
    auto* raw = connection_->raw();
    const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = XCB_NONE;
    std::unique_lock lock(mutex_);
    if (owning_ && request.selection == clipboard_) {
        if (request.target == connection_->atom("TARGETS")) {
            std::vector<xcb_atom_t> targets{connection_->atom("TARGETS")};
            for (const auto& [name, bytes] : owned_) targets.push_back(connection_->atom(name));
            xcb_change_property(raw, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<uint32_t>(targets.size()), targets.data());
            notify.property = property;
        } else if (auto reply =
                       connection_->waitReply<xcb_get_atom_name_reply_t>(xcb_get_atom_name(raw, request.target))) {
            const std::string name(xcb_get_atom_name_name(reply.get()),
                                   static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
            if (const auto found = owned_.find(name); found != owned_.end()) {
                const auto& bytes = found->second;
                if (bytes->size() <= incrementalChunk) {
                    xcb_change_property(raw, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                        static_cast<uint32_t>(bytes->size()), bytes->data());
                } else {
                    // INCR: announce the size, then a chunk each time the
                    // requestor deletes the property.
                    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(raw, request.requestor, XCB_CW_EVENT_MASK, &events);
                    const auto size = static_cast<uint32_t>(bytes->size());
                    xcb_change_property(raw, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                        connection_->atom("INCR"), 32, 1, &size);
                    sends_.push_back(
                        {request.requestor, property, request.target, bytes, 0, std::chrono::steady_clock::now()});
                }
                notify.property = property;
            }
        }
    }
    lock.unlock();
    xcb_send_event(raw, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(raw);
}

void X11Pasteboard::continueSend(const xcb_property_notify_event_t& event) {
    std::lock_guard guard(mutex_);
    const auto send = std::find_if(sends_.begin(), sends_.end(), [&](const Send& candidate) {
        return candidate.requestor == event.window && candidate.property == event.atom;
    });
    if (send == sends_.end()) return;
    const size_t length = std::min(incrementalChunk, send->bytes->size() - send->offset);
    xcb_change_property(connection_->raw(), XCB_PROP_MODE_REPLACE, send->requestor, send->property, send->type, 8,
                        static_cast<uint32_t>(length), send->bytes->data() + send->offset);
    xcb_flush(connection_->raw());
    send->offset += length;
    send->lastStep = std::chrono::steady_clock::now();
    if (length == 0) sends_.erase(send);  // the empty chunk was the last
}

// ---- reads -------------------------------------------------------------------------------------

// A property no read uses: an emptied one, else a new one while fewer than
// maxTransferProperties exist, else the one given up on longest ago. Called
// with the lock held; a new one is named here and made by the caller.
std::variant<xcb_atom_t, std::string> X11Pasteboard::takeTransferProperty() const {
    if (!idleProperties_.empty()) {
        const auto property = idleProperties_.back();
        idleProperties_.pop_back();
        return property;
    }
    if (madeProperties_ < maxTransferProperties || retiredProperties_.empty()) {
        return fmt::format("ORVANE_CLIPBOARD_{}", madeProperties_++ % maxTransferProperties);
    }
    const auto property = retiredProperties_.front();
    retiredProperties_.pop_front();
    return property;
}

std::optional<Bytes> X11Pasteboard::readTarget(std::string_view target) const {
    std::variant<xcb_atom_t, std::string> taken;
    {
        std::lock_guard guard(mutex_);
        if (owning_) {
            const auto found = owned_.find(std::string(target));
            if (found == owned_.end()) return std::nullopt;
            return *found->second;
        }
        taken = takeTransferProperty();
    }
    const xcb_atom_t property = std::holds_alternative<xcb_atom_t>(taken)
                                    ? std::get<xcb_atom_t>(taken)
                                    : connection_->atom(std::get<std::string>(taken));
    const xcb_atom_t targetAtom = connection_->atom(target);
    {
        std::lock_guard guard(mutex_);
        read_ = Read{.target = targetAtom, .property = property, .lastStep = std::chrono::steady_clock::now()};
    }
    xcb_convert_selection(connection_->raw(), window_, clipboard_, targetAtom, property, XCB_CURRENT_TIME);
    xcb_flush(connection_->raw());
    // A large image comes in many chunks, which a loaded machine may take
    // seconds to pass along: only an owner that stops sending is given up on
    // early.
    const auto ceiling = std::chrono::steady_clock::now() + readCeiling;
    std::unique_lock lock(mutex_);
    while (!read_->done) {
        const auto idle = read_->lastStep + readTimeout;
        if (std::chrono::steady_clock::now() >= std::min(idle, ceiling)) break;
        readDone_.wait_until(lock, std::min(idle, ceiling));
    }
    std::optional<Bytes> bytes;
    if (read_->done && read_->ok) {
        bytes = std::move(read_->bytes);
        idleProperties_.push_back(property);  // the last read emptied it
    } else {
        // Its owner may still be sending: nothing reads this property again soon.
        retiredProperties_.push_back(property);
    }
    const bool overCap = read_->overCap;
    const bool timedOut = !read_->done;
    const size_t received = read_->bytes.size();
    read_.reset();
    lock.unlock();
    if (overCap) {
        clipboardLog.notice("the clipboard's {} is larger than the {} bytes read at most: left out", target,
                            maxReadBytes);
    } else if (timedOut) {
        clipboardLog.notice("the clipboard's owner stopped sending {} after {} bytes: left out", target, received);
    }
    return bytes;
}

std::vector<std::string> X11Pasteboard::targetsOf(std::string_view type) const {
    if (type == pasteboard_type::string) return {std::string(utf8String), std::string(plainText)};
    if (type == pasteboard_type::concealed) return {std::string(passwordHint)};
    return {std::string(type)};
}

int64_t X11Pasteboard::changeCount() const {
    checkMainQueue();
    std::lock_guard guard(mutex_);
    return changeCount_;
}

std::vector<std::string> X11Pasteboard::types() const {
    checkMainQueue();
    std::vector<std::string> targets;
    {
        std::lock_guard guard(mutex_);
        if (owning_) {
            for (const auto& [name, bytes] : owned_) targets.push_back(name);
        }
    }
    if (targets.empty()) {
        const auto list = readTarget("TARGETS");
        if (!list) return {};
        for (size_t at = 0; at + 4 <= list->size(); at += 4) {
            xcb_atom_t atom;
            std::memcpy(&atom, list->data() + at, 4);
            if (auto name =
                    connection_->waitReply<xcb_get_atom_name_reply_t>(xcb_get_atom_name(connection_->raw(), atom))) {
                targets.emplace_back(xcb_get_atom_name_name(name.get()),
                                     static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
            }
        }
    }
    std::vector<std::string> types;
    const auto add = [&](std::string_view type) {
        if (std::find(types.begin(), types.end(), type) == types.end()) types.emplace_back(type);
    };
    for (const auto& target : targets) {
        if (target == utf8String || target == plainText) {
            add(pasteboard_type::string);
        } else if (target == passwordHint) {
            add(pasteboard_type::concealed);
        } else if (target == uriList) {
            add(pasteboard_type::fileURL);
            add(pasteboard_type::fileNames);
        } else if (target != "TARGETS" && target != "TIMESTAMP" && target != "MULTIPLE" && target != gnomeFiles) {
            add(target);
        }
    }
    return types;
}

std::optional<std::vector<uint8_t>> X11Pasteboard::data(std::string_view type) const {
    checkMainQueue();
    for (const auto& target : targetsOf(type)) {
        if (auto bytes = readTarget(target)) return bytes;
    }
    return std::nullopt;
}

std::optional<std::string> X11Pasteboard::string(std::string_view type) const {
    auto bytes = data(type);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<std::string>> X11Pasteboard::stringList(std::string_view type) const {
    if (type != pasteboard_type::fileNames) return std::nullopt;
    auto list = data(uriList);
    if (!list) return std::nullopt;
    return pathsOf(std::string_view(reinterpret_cast<const char*>(list->data()), list->size()));
}

// ---- writes ------------------------------------------------------------------------------------

bool X11Pasteboard::own(std::map<std::string, Bytes> contents) {
    {
        std::lock_guard guard(mutex_);
        owned_.clear();
        for (auto& [name, bytes] : contents) owned_.emplace(name, std::make_shared<const Bytes>(std::move(bytes)));
        owning_ = true;
    }
    xcb_set_selection_owner(connection_->raw(), window_, clipboard_, XCB_CURRENT_TIME);
    xcb_flush(connection_->raw());
    return true;
}

int64_t X11Pasteboard::clearContents() {
    checkMainQueue();
    own({});
    std::lock_guard guard(mutex_);
    return ++changeCount_;
}

bool X11Pasteboard::addLocked(std::string_view type, Bytes bytes) {
    size_t total = bytes.size();
    for (const auto& [name, held] : owned_) total += held->size();
    if (total > maxWriteBytes) return false;
    auto shared = std::make_shared<const Bytes>(std::move(bytes));
    for (const auto& target : targetsOf(type)) owned_[target] = shared;
    ++changeCount_;
    return true;
}

bool X11Pasteboard::setData(std::vector<uint8_t> data, std::string_view type) {
    checkMainQueue();
    bool taken = false;
    bool mustOwn = false;
    {
        std::lock_guard guard(mutex_);
        mustOwn = !owning_;
        if (mustOwn) owned_.clear();
        taken = addLocked(type, std::move(data));
        owning_ = true;
    }
    if (mustOwn) {
        xcb_set_selection_owner(connection_->raw(), window_, clipboard_, XCB_CURRENT_TIME);
        xcb_flush(connection_->raw());
    }
    return taken;
}

bool X11Pasteboard::setString(std::string_view text, std::string_view type) { return setData(bytesOf(text), type); }

bool X11Pasteboard::setStringList(std::vector<std::string> list, std::string_view type) {
    if (type != pasteboard_type::fileNames) return false;
    std::string uris, gnome = "copy";
    for (const auto& path : list) {
        const auto uri = fileUri(path);
        uris += uri + "\r\n";
        gnome += "\n" + uri;
    }
    return setData(bytesOf(uris), uriList) && setData(bytesOf(gnome), gnomeFiles);
}

bool X11Pasteboard::writeItems(std::vector<PasteboardItem> items) {
    checkMainQueue();
    clearContents();
    // X has one item per selection: the first item's representations.
    if (items.empty()) return true;
    for (auto& [type, bytes] : items.front().representations) {
        if (!setData(std::move(bytes), type)) {
            clearContents();
            return false;
        }
    }
    return true;
}

}  // namespace orvane
