#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/store/support/TemporaryFolder.h"
#include "tests/platform/x11/support/XvfbSession.h"

namespace orvane::testing {

// A private session bus (dbus-daemon --session) beside an XvfbSession, with
// the accessibility bus of at-spi2-core started on it, and our small GTK
// app (support/accessible_app.py) as the app whose tree is read. Everything
// runs as children of the X session and ends with it.
class AccessibilityBusSession {
  public:
    // Why it cannot run here, for GTEST_SKIP.
    static std::expected<std::unique_ptr<AccessibilityBusSession>, std::string> start(XvfbSession& x);

    // A private X session with this bus and the GTK app running on it; why
    // not, for GTEST_SKIP (an app that does not start is a failure the
    // caller reports: pid -1).
    struct WithApp {
        std::unique_ptr<XvfbSession> x;
        std::unique_ptr<AccessibilityBusSession> bus;
        pid_t pid = -1;
    };
    static std::expected<WithApp, std::string> startWithApp();

    const std::string& sessionAddress() const { return sessionAddress_; }
    // The environment a child of this session gets on top of DISPLAY.
    std::vector<std::string> environment() const;

    // The session's accessibility flag (org.a11y.Status "IsEnabled"); none
    // when it cannot be read.
    std::optional<bool> accessibilityEnabled() const;

    // Starts the GTK app; its pid once it wrote "ready" (-1 when it never
    // did). Its activations and changes go to recordPath().
    pid_t startApp();
    std::string recordPath() const { return (folder_ / "record.txt").string(); }
    // The lines the app recorded so far.
    std::vector<std::string> record() const;

  private:
    explicit AccessibilityBusSession(XvfbSession& x) : x_(x) {}

    XvfbSession& x_;
    TemporaryFolder folder_;
    std::string sessionAddress_;
};

}  // namespace orvane::testing
