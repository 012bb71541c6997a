#include "platform/x11/X11AccessibilityBus.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/common/Log.h"
#include "platform/system/SessionBus.h"

namespace orvane {

namespace {

const Logger busLogger{"Accessibility"};

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* textInterface = "org.a11y.atspi.Text";
constexpr const char* actionInterface = "org.a11y.atspi.Action";
constexpr const char* componentInterface = "org.a11y.atspi.Component";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
// Coordinates relative to the screen, not to the window.
constexpr uint32_t screenCoordinates = 0;
// Asking the session bus where the accessibility bus is.
constexpr std::chrono::milliseconds sessionTimeout{2000};

std::unexpected<AccessibilityError> busFailure(AccessibilityError error) { return std::unexpected(error); }

uint64_t toUsec(std::chrono::milliseconds timeout) {
    return static_cast<uint64_t>(std::max<int64_t>(timeout.count(), 1)) * 1000;
}

// How a failed call reads for the caller: an app or object that is gone is
// an invalid element, a missing interface or method an unsupported
// attribute, anything else an app that could not complete.
AccessibilityError errorOf(int result, const sd_bus_error& error) {
    if (error.name != nullptr) {
        const std::string_view name = error.name;
        if (name == SD_BUS_ERROR_UNKNOWN_METHOD || name == SD_BUS_ERROR_UNKNOWN_INTERFACE ||
            name == SD_BUS_ERROR_UNKNOWN_PROPERTY || name == SD_BUS_ERROR_INVALID_ARGS) {
            return AccessibilityError::attributeUnsupported;
        }
        if (name == SD_BUS_ERROR_UNKNOWN_OBJECT || name == SD_BUS_ERROR_SERVICE_UNKNOWN ||
            name == SD_BUS_ERROR_NAME_HAS_NO_OWNER) {
            return AccessibilityError::invalidElement;
        }
    }
    (void)result;
    return AccessibilityError::cannotComplete;
}

std::optional<bool> readEnabled(sd_bus* session) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int enabled = 0;
    const int result = sd_bus_get_property_trivial(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status",
                                                   "IsEnabled", &error, 'b', &enabled);
    sd_bus_error_free(&error);
    if (result < 0) return std::nullopt;
    return enabled != 0;
}

bool writeEnabled(sd_bus* session, bool enabled) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = sd_bus_set_property(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled",
                                           &error, "b", static_cast<int>(enabled));
    sd_bus_error_free(&error);
    return result >= 0;
}

}  // namespace

std::shared_ptr<X11AccessibilityBus> X11AccessibilityBus::open(const Clock& clock, Options options) {
    int result = 0;
    Bus session(openSessionBus(options.sessionAddress, &result));
    if (!session) {
        busLogger.notice("no session bus ({}): nothing inside windows can be reached", std::strerror(-result));
        return nullptr;
    }
    sd_bus_set_method_call_timeout(session.get(), toUsec(sessionTimeout));
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    result = sd_bus_call_method(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &error,
                                &reply, "");
    const char* address = nullptr;
    if (result >= 0) result = sd_bus_message_read(reply, "s", &address);
    std::string accessibilityAddress = result >= 0 && address != nullptr ? address : "";
    sd_bus_message_unref(reply);
    if (accessibilityAddress.empty()) {
        busLogger.notice("the session has no accessibility bus ({}): nothing inside windows can be reached",
                         error.message != nullptr ? error.message : std::strerror(-result));
        sd_bus_error_free(&error);
        return nullptr;
    }
    sd_bus_error_free(&error);
    Bus accessibility(openSessionBus(accessibilityAddress, &result));
    if (!accessibility) {
        busLogger.notice("the accessibility bus does not answer ({})", std::strerror(-result));
        return nullptr;
    }
    return std::shared_ptr<X11AccessibilityBus>(
        new X11AccessibilityBus(clock, std::move(options), std::move(session), std::move(accessibility)));
}

X11AccessibilityBus::X11AccessibilityBus(const Clock& clock, Options options, Bus session, Bus accessibility)
    : clock_(clock),
      options_(std::move(options)),
      session_(std::move(session)),
      accessibility_(std::move(accessibility)) {
    if (readEnabled(session_.get()) == false && writeEnabled(session_.get(), true)) {
        restoreDisabled_ = true;
        busLogger.notice(
            "accessibility turned on for the session; apps started before may need a restart to show "
            "their menus and fields");
    }
}

X11AccessibilityBus::~X11AccessibilityBus() {
    std::lock_guard guard(mutex_);
    if (restoreDisabled_ && !writeEnabled(session_.get(), false)) {
        busLogger.warning("the session's accessibility could not be turned off again");
    }
}

X11AccessibilityBus::Stats X11AccessibilityBus::stats() const {
    std::lock_guard guard(mutex_);
    return stats_;
}

bool X11AccessibilityBus::quietLocked(const std::string& bus) const {
    const auto found = quietUntilNs_.find(bus);
    return found != quietUntilNs_.end() && clock_.monotonicNs() < found->second;
}

std::optional<std::string> X11AccessibilityBus::noteTimeoutLocked(const std::string& bus, Timeout timeout) {
    const auto quiet = std::chrono::duration_cast<std::chrono::nanoseconds>(options_.quietAfterTimeout);
    quietUntilNs_[bus] = clock_.monotonicNs() + static_cast<uint64_t>(quiet.count());
    // The books hold one entry per app that ever hung; a session that sees
    // thousands of them forgets the oldest answers first.
    if (loggedTimeouts_.size() >= 4096) loggedTimeouts_.clear();
    if (!loggedTimeouts_.insert(bus).second) return std::nullopt;
    const auto pid = pids_.find(bus);
    return fmt::format("app {} (pid {}) did not answer within {} ms; it is left alone for {} s", bus,
                       pid != pids_.end() ? pid->second : 0, timeout.count(),
                       std::chrono::duration_cast<std::chrono::seconds>(options_.quietAfterTimeout).count());
}

template <class Append>
X11AccessibilityBus::Result<X11AccessibilityBus::Message> X11AccessibilityBus::call(const X11AccessibleObject& to,
                                                                                    const char* interface,
                                                                                    const char* member, Timeout timeout,
                                                                                    Append&& append) {
    std::optional<std::string> line;
    auto result = callLocked(to, interface, member, timeout, std::forward<Append>(append), line);
    if (line) busLogger.warning("{}", *line);
    return result;
}

template <class Append>
X11AccessibilityBus::Result<X11AccessibilityBus::Message> X11AccessibilityBus::callLocked(
    const X11AccessibleObject& to, const char* interface, const char* member, Timeout timeout, Append&& append,
    std::optional<std::string>& line) {
    std::lock_guard guard(mutex_);
    if (quietLocked(to.bus)) {
        ++stats_.refusedWhileQuiet;
        return busFailure(AccessibilityError::cannotComplete);
    }
    ++stats_.calls;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(accessibility_.get(), &raw, to.bus.c_str(), to.path.c_str(), interface, member) <
        0) {
        return busFailure(AccessibilityError::invalidElement);
    }
    Message request(raw);
    if (append(request.get()) < 0) return busFailure(AccessibilityError::illegalArgument);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call(accessibility_.get(), request.get(), toUsec(timeout), &error, &reply);
    if (result < 0) {
        const bool timedOut = result == -ETIMEDOUT || sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY) ||
                              sd_bus_error_has_name(&error, SD_BUS_ERROR_TIMEOUT);
        const auto answer = timedOut ? AccessibilityError::cannotComplete : errorOf(result, error);
        sd_bus_error_free(&error);
        if (timedOut) {
            ++stats_.timedOut;
            line = noteTimeoutLocked(to.bus, timeout);
        }
        return busFailure(answer);
    }
    sd_bus_error_free(&error);
    return Message(reply);
}

X11AccessibilityBus::Result<X11AccessibilityBus::Message> X11AccessibilityBus::callPlain(const X11AccessibleObject& to,
                                                                                         const char* interface,
                                                                                         const char* member,
                                                                                         Timeout timeout) {
    return call(to, interface, member, timeout, [](sd_bus_message*) { return 0; });
}

X11AccessibilityBus::Result<X11AccessibilityBus::Message> X11AccessibilityBus::property(const X11AccessibleObject& to,
                                                                                        const char* interface,
                                                                                        const char* name,
                                                                                        Timeout timeout) {
    return call(to, propertiesInterface, "Get", timeout,
                [&](sd_bus_message* message) { return sd_bus_message_append(message, "ss", interface, name); });
}

X11AccessibilityBus::Result<std::string> X11AccessibilityBus::stringProperty(const X11AccessibleObject& to,
                                                                             const char* interface, const char* name,
                                                                             Timeout timeout) {
    auto reply = property(to, interface, name, timeout);
    if (!reply) return busFailure(reply.error());
    const char* text = nullptr;
    if (sd_bus_message_enter_container(reply->get(), 'v', "s") < 0 ||
        sd_bus_message_read(reply->get(), "s", &text) < 0) {
        return busFailure(AccessibilityError::noValue);
    }
    return std::string(text != nullptr ? text : "");
}

namespace {

// Reads an array of (so) references, keeping the first `atMost`.
std::optional<std::vector<X11AccessibleObject>> readObjects(sd_bus_message* message, size_t atMost) {
    if (sd_bus_message_enter_container(message, 'a', "(so)") < 0) return std::nullopt;
    std::vector<X11AccessibleObject> objects;
    const char* bus = nullptr;
    const char* path = nullptr;
    int result = 0;
    while ((result = sd_bus_message_read(message, "(so)", &bus, &path)) > 0) {
        if (objects.size() < atMost) objects.push_back({bus, path});
    }
    if (result < 0) return std::nullopt;
    return objects;
}

// "/org/a11y/atspi/null" is how the bus says "no object".
constexpr std::string_view atspiNullPath = "/org/a11y/atspi/null";

}  // namespace

X11AccessibilityBus::Result<std::vector<X11AccessibleObject>> X11AccessibilityBus::applications(Timeout timeout) {
    return children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}, 1024, timeout);
}

X11AccessibilityBus::Result<int32_t> X11AccessibilityBus::pidOf(const std::string& bus, Timeout timeout) {
    {
        std::lock_guard guard(mutex_);
        if (const auto found = pids_.find(bus); found != pids_.end()) return found->second;
    }
    auto reply =
        call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus", "GetConnectionUnixProcessID",
             timeout, [&](sd_bus_message* message) { return sd_bus_message_append(message, "s", bus.c_str()); });
    if (!reply) return busFailure(reply.error());
    uint32_t pid = 0;
    if (sd_bus_message_read(reply->get(), "u", &pid) < 0) return busFailure(AccessibilityError::noValue);
    std::lock_guard guard(mutex_);
    if (pids_.size() >= 4096) pids_.clear();
    pids_[bus] = static_cast<int32_t>(pid);
    return static_cast<int32_t>(pid);
}

X11AccessibilityBus::Result<std::vector<X11AccessibleObject>> X11AccessibilityBus::children(
    const X11AccessibleObject& object, size_t atMost, Timeout timeout) {
    auto reply = callPlain(object, accessibleInterface, "GetChildren", timeout);
    if (!reply) return busFailure(reply.error());
    auto objects = readObjects(reply->get(), atMost);
    if (!objects) return busFailure(AccessibilityError::noValue);
    return std::move(*objects);
}

X11AccessibilityBus::Result<X11AccessibleObject> X11AccessibilityBus::parent(const X11AccessibleObject& object,
                                                                             Timeout timeout) {
    auto reply = property(object, accessibleInterface, "Parent", timeout);
    if (!reply) return busFailure(reply.error());
    const char* bus = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_enter_container(reply->get(), 'v', "(so)") < 0 ||
        sd_bus_message_read(reply->get(), "(so)", &bus, &path) < 0 || path == nullptr || path == atspiNullPath) {
        return busFailure(AccessibilityError::noValue);
    }
    return X11AccessibleObject{bus, path};
}

X11AccessibilityBus::Result<std::string> X11AccessibilityBus::roleName(const X11AccessibleObject& object,
                                                                       Timeout timeout) {
    auto reply = callPlain(object, accessibleInterface, "GetRoleName", timeout);
    if (!reply) return busFailure(reply.error());
    const char* text = nullptr;
    if (sd_bus_message_read(reply->get(), "s", &text) < 0) return busFailure(AccessibilityError::noValue);
    return std::string(text != nullptr ? text : "");
}

X11AccessibilityBus::Result<uint64_t> X11AccessibilityBus::states(const X11AccessibleObject& object, Timeout timeout) {
    auto reply = callPlain(object, accessibleInterface, "GetState", timeout);
    if (!reply) return busFailure(reply.error());
    const void* words = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(reply->get(), 'u', &words, &size) < 0) return busFailure(AccessibilityError::noValue);
    uint32_t parts[2] = {0, 0};
    std::memcpy(parts, words, std::min(size, sizeof parts));
    return uint64_t{parts[0]} | (uint64_t{parts[1]} << 32);
}

X11AccessibilityBus::Result<std::string> X11AccessibilityBus::name(const X11AccessibleObject& object, Timeout timeout) {
    return stringProperty(object, accessibleInterface, "Name", timeout);
}

X11AccessibilityBus::Result<std::string> X11AccessibilityBus::description(const X11AccessibleObject& object,
                                                                          Timeout timeout) {
    return stringProperty(object, accessibleInterface, "Description", timeout);
}

X11AccessibilityBus::Result<std::map<std::string, std::string>> X11AccessibilityBus::attributes(
    const X11AccessibleObject& object, Timeout timeout) {
    auto reply = callPlain(object, accessibleInterface, "GetAttributes", timeout);
    if (!reply) return busFailure(reply.error());
    if (sd_bus_message_enter_container(reply->get(), 'a', "{ss}") < 0) return busFailure(AccessibilityError::noValue);
    std::map<std::string, std::string> found;
    const char* key = nullptr;
    const char* value = nullptr;
    int result = 0;
    while ((result = sd_bus_message_read(reply->get(), "{ss}", &key, &value)) > 0) {
        if (found.size() < 64) found[key] = value;
    }
    if (result < 0) return busFailure(AccessibilityError::noValue);
    return found;
}

X11AccessibilityBus::Result<std::vector<std::string>> X11AccessibilityBus::interfaces(const X11AccessibleObject& object,
                                                                                      Timeout timeout) {
    auto reply = callPlain(object, accessibleInterface, "GetInterfaces", timeout);
    if (!reply) return busFailure(reply.error());
    char** names = nullptr;
    if (sd_bus_message_read_strv(reply->get(), &names) < 0) return busFailure(AccessibilityError::noValue);
    std::vector<std::string> found;
    for (char** name = names; name != nullptr && *name != nullptr; ++name) {
        found.emplace_back(*name);
        free(*name);
    }
    free(names);
    return found;
}

X11AccessibilityBus::Result<int32_t> X11AccessibilityBus::intProperty(const X11AccessibleObject& to,
                                                                      const char* interface, const char* name,
                                                                      Timeout timeout) {
    auto reply = property(to, interface, name, timeout);
    if (!reply) return busFailure(reply.error());
    int32_t value = 0;
    if (sd_bus_message_enter_container(reply->get(), 'v', "i") < 0 ||
        sd_bus_message_read(reply->get(), "i", &value) < 0) {
        return busFailure(AccessibilityError::noValue);
    }
    return value;
}

X11AccessibilityBus::Result<int32_t> X11AccessibilityBus::characterCount(const X11AccessibleObject& object,
                                                                         Timeout timeout) {
    return intProperty(object, textInterface, "CharacterCount", timeout);
}

X11AccessibilityBus::Result<std::string> X11AccessibilityBus::text(const X11AccessibleObject& object, int32_t start,
                                                                   int32_t end, Timeout timeout) {
    auto reply = call(object, textInterface, "GetText", timeout,
                      [&](sd_bus_message* message) { return sd_bus_message_append(message, "ii", start, end); });
    if (!reply) return busFailure(reply.error());
    const char* text = nullptr;
    if (sd_bus_message_read(reply->get(), "s", &text) < 0) return busFailure(AccessibilityError::noValue);
    return std::string(text != nullptr ? text : "");
}

X11AccessibilityBus::Result<std::optional<std::pair<int32_t, int32_t>>> X11AccessibilityBus::selection(
    const X11AccessibleObject& object, Timeout timeout) {
    auto count = callPlain(object, textInterface, "GetNSelections", timeout);
    if (!count) return busFailure(count.error());
    int32_t selections = 0;
    if (sd_bus_message_read(count->get(), "i", &selections) < 0) return busFailure(AccessibilityError::noValue);
    if (selections < 1) return std::nullopt;
    auto reply = call(object, textInterface, "GetSelection", timeout,
                      [](sd_bus_message* message) { return sd_bus_message_append(message, "i", 0); });
    if (!reply) return busFailure(reply.error());
    int32_t start = 0;
    int32_t end = 0;
    if (sd_bus_message_read(reply->get(), "ii", &start, &end) < 0) return busFailure(AccessibilityError::noValue);
    if (end <= start) return std::nullopt;
    return std::pair{start, end};
}

X11AccessibilityBus::Result<bool> X11AccessibilityBus::setTextContents(const X11AccessibleObject& object,
                                                                       const std::string& text, Timeout timeout) {
    auto reply = call(object, "org.a11y.atspi.EditableText", "SetTextContents", timeout,
                      [&](sd_bus_message* message) { return sd_bus_message_append(message, "s", text.c_str()); });
    if (!reply) return busFailure(reply.error());
    int done = 0;
    if (sd_bus_message_read(reply->get(), "b", &done) < 0) return busFailure(AccessibilityError::noValue);
    return done != 0;
}

X11AccessibilityBus::Result<int32_t> X11AccessibilityBus::actionCount(const X11AccessibleObject& object,
                                                                      Timeout timeout) {
    return intProperty(object, actionInterface, "NActions", timeout);
}

X11AccessibilityBus::Result<bool> X11AccessibilityBus::doAction(const X11AccessibleObject& object, int32_t index,
                                                                Timeout timeout) {
    auto reply = call(object, actionInterface, "DoAction", timeout,
                      [&](sd_bus_message* message) { return sd_bus_message_append(message, "i", index); });
    if (!reply) return busFailure(reply.error());
    int done = 0;
    if (sd_bus_message_read(reply->get(), "b", &done) < 0) return busFailure(AccessibilityError::noValue);
    return done != 0;
}

X11AccessibilityBus::Result<std::string> X11AccessibilityBus::keyBinding(const X11AccessibleObject& object,
                                                                         int32_t index, Timeout timeout) {
    auto reply = call(object, actionInterface, "GetKeyBinding", timeout,
                      [&](sd_bus_message* message) { return sd_bus_message_append(message, "i", index); });
    if (!reply) return busFailure(reply.error());
    const char* text = nullptr;
    if (sd_bus_message_read(reply->get(), "s", &text) < 0) return busFailure(AccessibilityError::noValue);
    return std::string(text != nullptr ? text : "");
}

X11AccessibilityBus::Result<Rect> X11AccessibilityBus::extents(const X11AccessibleObject& object, Timeout timeout) {
    auto reply = call(object, componentInterface, "GetExtents", timeout,
                      [](sd_bus_message* message) { return sd_bus_message_append(message, "u", screenCoordinates); });
    if (!reply) return busFailure(reply.error());
    int32_t x = 0, y = 0, width = 0, height = 0;
    if (sd_bus_message_read(reply->get(), "(iiii)", &x, &y, &width, &height) < 0) {
        return busFailure(AccessibilityError::noValue);
    }
    return Rect{double(x), double(y), double(width), double(height)};
}

X11AccessibilityBus::Result<std::optional<X11AccessibleObject>> X11AccessibilityBus::childAtPoint(
    const X11AccessibleObject& object, int32_t x, int32_t y, Timeout timeout) {
    auto reply = call(object, componentInterface, "GetAccessibleAtPoint", timeout, [&](sd_bus_message* message) {
        return sd_bus_message_append(message, "iiu", x, y, screenCoordinates);
    });
    if (!reply) return busFailure(reply.error());
    const char* bus = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(reply->get(), "(so)", &bus, &path) < 0) return busFailure(AccessibilityError::noValue);
    if (path == nullptr || path == atspiNullPath || bus == nullptr || *bus == '\0') return std::nullopt;
    return X11AccessibleObject{bus, path};
}

X11AccessibilityBus::Result<bool> X11AccessibilityBus::grabFocus(const X11AccessibleObject& object, Timeout timeout) {
    auto reply = callPlain(object, componentInterface, "GrabFocus", timeout);
    if (!reply) return busFailure(reply.error());
    int done = 0;
    if (sd_bus_message_read(reply->get(), "b", &done) < 0) return busFailure(AccessibilityError::noValue);
    return done != 0;
}

}  // namespace orvane
