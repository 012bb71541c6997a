#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/Accessibility.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// One object of an app on the accessibility bus: the app's connection and
// the object's path.
struct X11AccessibleObject {
    std::string bus;
    std::string path;
    friend bool operator==(const X11AccessibleObject&, const X11AccessibleObject&) = default;
    friend auto operator<=>(const X11AccessibleObject&, const X11AccessibleObject&) = default;
};

// The accessibility bus of the session, spoken to directly over sd-bus: each
// call waits at most the time-out it is given, and nothing runs a main loop
// of its own in the host. The toolkits of the apps (GTK, Qt, the browsers)
// answer there for their user interfaces.
//
// Opening turns the session's accessibility on ("IsEnabled" of
// org.a11y.Status), as screen readers do, so that apps started from then on
// expose their trees; the destructor puts the flag back when it was off.
//
// An app that lets one call run out of time (a stopped process) is left
// alone for `quietAfterTimeout`: its calls fail at once with cannotComplete,
// so a hung app costs one time-out, not one per element asked. The first
// time-out of each app is logged.
//
// Threads: any; one call at a time (sd-bus connections are not shared
// between threads), so a slow app delays the other callers by at most its
// one time-out.
class X11AccessibilityBus {
  public:
    struct Options {
        // The session bus; empty: the environment's.
        std::string sessionAddress{};
        // How long an app that ran out of time is left alone: long enough
        // that a probe walking its tree (hundreds of calls) fails at once,
        // short enough that a process continued is reached again soon.
        std::chrono::milliseconds quietAfterTimeout{10000};
    };

    // None, with the reason logged once, when the session has no
    // accessibility bus (no session bus, at-spi2-core missing).
    static std::shared_ptr<X11AccessibilityBus> open(const Clock& clock, Options options);
    ~X11AccessibilityBus();
    X11AccessibilityBus(const X11AccessibilityBus&) = delete;
    X11AccessibilityBus& operator=(const X11AccessibilityBus&) = delete;

    template <class T>
    using Result = std::expected<T, AccessibilityError>;
    using Timeout = std::chrono::milliseconds;

    // The apps registered on the bus (their root objects).
    Result<std::vector<X11AccessibleObject>> applications(Timeout timeout);
    // The process behind an app's connection; kept, since connection names
    // are never reused.
    Result<int32_t> pidOf(const std::string& bus, Timeout timeout);

    Result<std::vector<X11AccessibleObject>> children(const X11AccessibleObject& object, size_t atMost,
                                                      Timeout timeout);
    Result<X11AccessibleObject> parent(const X11AccessibleObject& object, Timeout timeout);
    // The role's name as the bus spells it ("push button", "menu bar"),
    // never translated.
    Result<std::string> roleName(const X11AccessibleObject& object, Timeout timeout);
    // The state set as a mask of bit positions (X11AccessibleState).
    Result<uint64_t> states(const X11AccessibleObject& object, Timeout timeout);
    Result<std::string> name(const X11AccessibleObject& object, Timeout timeout);
    Result<std::string> description(const X11AccessibleObject& object, Timeout timeout);
    Result<std::map<std::string, std::string>> attributes(const X11AccessibleObject& object, Timeout timeout);
    Result<std::vector<std::string>> interfaces(const X11AccessibleObject& object, Timeout timeout);

    Result<int32_t> characterCount(const X11AccessibleObject& object, Timeout timeout);
    Result<std::string> text(const X11AccessibleObject& object, int32_t start, int32_t end, Timeout timeout);
    // The first selection's character range; none when nothing is selected.
    Result<std::optional<std::pair<int32_t, int32_t>>> selection(const X11AccessibleObject& object, Timeout timeout);
    Result<bool> setTextContents(const X11AccessibleObject& object, const std::string& text, Timeout timeout);

    Result<int32_t> actionCount(const X11AccessibleObject& object, Timeout timeout);
    Result<bool> doAction(const X11AccessibleObject& object, int32_t index, Timeout timeout);
    Result<std::string> keyBinding(const X11AccessibleObject& object, int32_t index, Timeout timeout);

    // Screen coordinates (root pixels).
    Result<Rect> extents(const X11AccessibleObject& object, Timeout timeout);
    Result<std::optional<X11AccessibleObject>> childAtPoint(const X11AccessibleObject& object, int32_t x, int32_t y,
                                                            Timeout timeout);
    Result<bool> grabFocus(const X11AccessibleObject& object, Timeout timeout);

    // Whether the session's accessibility flag was off and this bus turned
    // it on.
    bool turnedAccessibilityOn() const { return restoreDisabled_; }

    // What the calls cost, for tests: those sent, those that ran out of
    // time, and those refused at once because their app was left alone.
    struct Stats {
        uint64_t calls = 0;
        uint64_t timedOut = 0;
        uint64_t refusedWhileQuiet = 0;
        friend bool operator==(const Stats&, const Stats&) = default;
    };
    Stats stats() const;

  private:
    struct MessageUnref {
        void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
    };
    using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
    struct BusUnref {
        void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
    };
    using Bus = std::unique_ptr<sd_bus, BusUnref>;

    X11AccessibilityBus(const Clock& clock, Options options, Bus session, Bus accessibility);

    // Sends one method call and waits for its reply; the caller reads it.
    // `append` adds the arguments (it may be empty).
    template <class Append>
    Result<Message> call(const X11AccessibleObject& to, const char* interface, const char* member, Timeout timeout,
                         Append&& append);
    // The same under the lock; `line` gets what to log once it is released.
    template <class Append>
    Result<Message> callLocked(const X11AccessibleObject& to, const char* interface, const char* member,
                               Timeout timeout, Append&& append, std::optional<std::string>& line);
    Result<Message> callPlain(const X11AccessibleObject& to, const char* interface, const char* member,
                              Timeout timeout);
    Result<Message> property(const X11AccessibleObject& to, const char* interface, const char* name, Timeout timeout);
    Result<int32_t> intProperty(const X11AccessibleObject& to, const char* interface, const char* name,
                                Timeout timeout);
    Result<std::string> stringProperty(const X11AccessibleObject& to, const char* interface, const char* name,
                                       Timeout timeout);
    // Whether the app is being left alone after a time-out; the lock held.
    bool quietLocked(const std::string& bus) const;
    // Leaves the app alone for a while; the line to log the first time.
    std::optional<std::string> noteTimeoutLocked(const std::string& bus, Timeout timeout);

    const Clock& clock_;
    Options options_;
    mutable std::mutex mutex_;  // guards the connections and the books below
    Bus session_;
    Bus accessibility_;
    bool restoreDisabled_ = false;
    std::map<std::string, int32_t> pids_;
    std::map<std::string, uint64_t> quietUntilNs_;
    std::set<std::string> loggedTimeouts_;
    Stats stats_;
};

// The bit positions of the state set the host reads.
namespace x11_accessible_state {
inline constexpr int active = 1;
inline constexpr int checked = 4;
inline constexpr int editable = 7;
inline constexpr int enabled = 8;
inline constexpr int focusable = 11;
inline constexpr int focused = 12;
inline constexpr int multiLine = 17;
inline constexpr int showing = 25;
inline constexpr int singleLine = 26;
inline constexpr bool has(uint64_t states, int bit) { return (states >> bit) & 1u; }
}  // namespace x11_accessible_state

}  // namespace orvane
