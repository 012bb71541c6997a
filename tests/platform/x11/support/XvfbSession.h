#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::testing {

// Where a window's client area is on the root, as xwininfo reads it.
struct WindowGeometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool near(const WindowGeometry& other) const {
        return std::abs(x - other.x) <= 2 && std::abs(y - other.y) <= 2 && std::abs(width - other.width) <= 2 &&
               std::abs(height - other.height) <= 2;
    }
    friend std::ostream& operator<<(std::ostream& out, const WindowGeometry& g) {
        return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
    }
};

// A private X server for tests on a display number it picks itself
// (-displayfd), 1920x1080 at depth 24, no TCP, with openbox running on a
// configuration of its own (two desktops, nothing of the user's). Clients
// started through spawn() get the display and are ended with the session;
// every process is stopped by its pid.
//
// Xvfb has a framebuffer fixed at start; Xorg with the dummy video driver
// has one that RandR can grow (up to its 8192x4096 `Virtual` size), which
// is what virtual displays need; Xvnc serves its screen over RFB on a Unix
// socket in the session's folder (no security, no TCP).
class XvfbSession {
  public:
    enum class Server { xvfb, xorgDummy, xvnc };
    struct Options {
        Server server = Server::xvfb;
        bool windowManager = true;
        // Xvnc's cap on updates per second to one client (its default is 60).
        int rfbFrameRate = 60;
    };

    // Why the server could not start, for GTEST_SKIP.
    static std::expected<std::unique_ptr<XvfbSession>, std::string> start(Server server = Server::xvfb) {
        return start(Options{.server = server});
    }
    static std::expected<std::unique_ptr<XvfbSession>, std::string> start(Options options);
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    const std::string& display() const { return display_; }
    // The RFB server's socket (Xvnc only).
    const std::string& rfbSocketPath() const { return rfbSocketPath_; }

    // A child with DISPLAY set and its stdout on a pipe (readLine()).
    struct Child {
        pid_t pid = -1;
        int stdoutFd = -1;
        std::string pending{};
    };
    std::shared_ptr<Child> spawn(const std::vector<std::string>& arguments);
    // The next line the child printed, or none when the deadline passed or
    // its stdout closed.
    static std::optional<std::string> readLine(Child& child, std::chrono::milliseconds timeout);
    // Whether the child has ended (reaped) within `timeout`.
    static bool waitForExit(Child& child, std::chrono::milliseconds timeout);

    // Ends the X server at once (SIGKILL), as a crash would; its clients
    // see their connections drop.
    void killServer();

    // A command's stdout, run with DISPLAY set (for xwininfo, wmctrl, xclip).
    std::string run(const std::string& command) const;

    // Starts a client (spawn) and returns its top-level window as wmctrl
    // writes it ("0x00a0000c"), found by _NET_WM_PID; empty when the window
    // manager does not list it within 10 s.
    std::string startWindow(const std::vector<std::string>& arguments, pid_t* pid = nullptr);
    WindowGeometry geometry(const std::string& window) const;

  private:
    XvfbSession() = default;
    static void stop(pid_t pid);

    TemporaryFolder folder_;
    std::string display_;
    std::string rfbSocketPath_;
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
    std::vector<std::shared_ptr<Child>> children_;
};

// The test client's path (the orvane_x11_test_client program).
std::string x11TestClientProgram();

}  // namespace orvane::testing
