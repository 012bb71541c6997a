#include "tests/platform/x11/support/AccessibilityBusSession.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace orvane::testing {

namespace {

using namespace std::chrono_literals;

constexpr const char* launcher = "/usr/libexec/at-spi-bus-launcher";
constexpr auto busStartTimeout = 10s;

bool runs(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Runs `ask` on a fresh connection to the bus at `address`.
template <class Ask>
void onBus(const std::string& address, Ask&& ask) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return;
    if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
        ask(bus);
    }
    sd_bus_flush_close_unref(bus);
}

// Whether the launcher has taken its name on the session bus yet.
bool accessibilityBusUp(const std::string& address) {
    bool up = false;
    onBus(address, [&](sd_bus* bus) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int has = 0;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &reply, "s", "org.a11y.Bus") >= 0 &&
            sd_bus_message_read(reply, "b", &has) >= 0) {
            up = has != 0;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    });
    return up;
}

}  // namespace

std::expected<std::unique_ptr<AccessibilityBusSession>, std::string> AccessibilityBusSession::start(XvfbSession& x) {
    if (!runs("command -v dbus-daemon")) return std::unexpected(std::string("dbus-daemon is not installed"));
    if (!runs(std::string("test -x ") + launcher)) return std::unexpected(std::string("at-spi2-core is not installed"));
    if (!runs("/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk\"")) {
        return std::unexpected(std::string("python3-gi with GTK 3 (gir1.2-gtk-3.0) is not installed"));
    }
    std::unique_ptr<AccessibilityBusSession> session(new AccessibilityBusSession(x));
    auto daemon = x.spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const auto address = XvfbSession::readLine(*daemon, busStartTimeout);
    if (!address || address->empty()) return std::unexpected(std::string("the session bus did not start"));
    session->sessionAddress_ = *address;
    auto arguments = session->environment();
    arguments.insert(arguments.begin(), "env");
    arguments.push_back(launcher);
    x.spawn(arguments);
    const auto deadline = std::chrono::steady_clock::now() + busStartTimeout;
    while (!accessibilityBusUp(session->sessionAddress_)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return std::unexpected(std::string("the accessibility bus did not start"));
        }
        std::this_thread::sleep_for(20ms);
    }
    return session;
}

std::expected<AccessibilityBusSession::WithApp, std::string> AccessibilityBusSession::startWithApp() {
    auto x = XvfbSession::start();
    if (!x) return std::unexpected(x.error());
    auto bus = start(**x);
    if (!bus) return std::unexpected(bus.error());
    const pid_t pid = (*bus)->startApp();
    return WithApp{std::move(*x), std::move(*bus), pid};
}

std::optional<bool> AccessibilityBusSession::accessibilityEnabled() const {
    std::optional<bool> enabled;
    onBus(sessionAddress_, [&](sd_bus* bus) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int flag = 0;
        if (sd_bus_get_property_trivial(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled", &error,
                                        'b', &flag) >= 0) {
            enabled = flag != 0;
        }
        sd_bus_error_free(&error);
    });
    return enabled;
}

std::vector<std::string> AccessibilityBusSession::environment() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_, "XDG_RUNTIME_DIR=" + folder_.path().string(),
            "HOME=" + folder_.path().string(), "GTK_A11Y=atspi", "NO_AT_BRIDGE=0"};
}

pid_t AccessibilityBusSession::startApp() {
    auto arguments = environment();
    arguments.insert(arguments.begin(), "env");
    arguments.insert(arguments.end(), {"/usr/bin/python3", ORVANE_ACCESSIBLE_APP, recordPath()});
    const auto child = x_.spawn(arguments);
    const auto deadline = std::chrono::steady_clock::now() + busStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& line : record()) {
            if (line == "ready") return child->pid;
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

std::vector<std::string> AccessibilityBusSession::record() const {
    std::ifstream file(recordPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

}  // namespace orvane::testing
