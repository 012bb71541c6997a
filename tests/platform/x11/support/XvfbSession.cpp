#include "tests/platform/x11/support/XvfbSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <xcb/xcb.h>

namespace orvane::testing {

namespace {

using namespace std::chrono_literals;

constexpr auto startTimeout = 10s;

pid_t spawnProcess(const std::vector<std::string>& arguments, const std::string& display, int stdoutFd, int keepFd = -1,
                   const std::string& workingFolder = {}) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0) ::_exit(127);
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(stdoutFd >= 0 ? stdoutFd : null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

bool commandExists(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

bool listsWindow(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t list, xcb_window_t window) {
    auto* property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, list, XCB_ATOM_WINDOW, 0, 1024), nullptr);
    bool listed = false;
    if (property != nullptr) {
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(property));
        const int count = xcb_get_property_value_length(property) / 4;
        listed = std::find(windows, windows + count, window) != windows + count;
    }
    std::free(property);
    return listed;
}

// Whether the window manager manages new windows yet: it has announced
// itself early in its start, before it handles maps, so a probe window is
// mapped and must show up in its client list (then goes away again).
bool windowManagerManages(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    bool manages = false;
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_atom_t list = internAtom(connection, "_NET_CLIENT_LIST");
        const xcb_window_t probe = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection, probe);
        xcb_flush(connection);
        for (int attempt = 0; attempt < 50 && !manages; ++attempt) {
            manages = listsWindow(connection, screen->root, list, probe);
            if (!manages) std::this_thread::sleep_for(20ms);
        }
        xcb_destroy_window(connection, probe);
        xcb_flush(connection);
        // The window manager forgets the probe before the first test window comes.
        for (int attempt = 0; attempt < 50 && manages && listsWindow(connection, screen->root, list, probe);
             ++attempt) {
            std::this_thread::sleep_for(20ms);
        }
    }
    xcb_disconnect(connection);
    return manages;
}

constexpr const char* openboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>2</number><firstdesk>1</firstdesk></desktops>
  <theme><name>Clearlooks</name><titleLayout>NLIMC</titleLayout></theme>
</openbox_config>
)";

// The dummy driver's screen: a 1920x1080 output on a framebuffer RandR may
// grow to 8192x4096 (256 MiB of video memory holds 8192x4096x4 = 128 MiB);
// no input devices are probed, XTest still gives the core pointer and keyboard.
constexpr const char* xorgDummyConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "AutoBindGPU" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 262144
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080"
    Virtual 8192 4096
  EndSubSection
EndSection
)";

// The server's command line: Xorg reads only a configuration named relative
// to its working folder (run there) and no system snippets (-configdir an
// empty folder); it keeps its log to itself and leaves the consoles alone.
std::expected<std::vector<std::string>, std::string> serverCommand(const XvfbSession::Options& options,
                                                                   const std::filesystem::path& folder, int displayFd,
                                                                   const std::string& rfbSocketPath) {
    if (options.server == XvfbSession::Server::xvnc) {
        if (!commandExists("Xvnc")) return std::unexpected(std::string("Xvnc is not installed"));
        return std::vector<std::string>{"Xvnc",
                                        "-displayfd",
                                        std::to_string(displayFd),
                                        "-nolisten",
                                        "tcp",
                                        "-noreset",
                                        "-geometry",
                                        "1920x1080",
                                        "-depth",
                                        "24",
                                        "-rfbport",
                                        "-1",
                                        "-SecurityTypes",
                                        "None",
                                        "-rfbunixpath",
                                        rfbSocketPath,
                                        "-FrameRate",
                                        std::to_string(options.rfbFrameRate)};
    }
    if (options.server == XvfbSession::Server::xvfb) {
        if (!commandExists("Xvfb")) return std::unexpected(std::string("Xvfb is not installed"));
        return std::vector<std::string>{"Xvfb",      "-displayfd", std::to_string(displayFd),
                                        "-screen",   "0",          "1920x1080x24",
                                        "-nolisten", "tcp",        "-noreset"};
    }
    if (!commandExists("Xorg")) return std::unexpected(std::string("Xorg is not installed"));
    if (!std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so")) {
        return std::unexpected(std::string("Xorg's dummy video driver is not installed"));
    }
    std::ofstream(folder / "xorg.conf") << xorgDummyConfig;
    std::filesystem::create_directories(folder / "xorg.conf.d");
    return std::vector<std::string>{
        "Xorg",        "-displayfd", std::to_string(displayFd),      "-config",   "xorg.conf", "-configdir",
        "xorg.conf.d", "-logfile",   (folder / "xorg.log").string(), "-nolisten", "tcp",       "-noreset",
        "-novtswitch", "-sharevts"};
}

}  // namespace

std::expected<std::unique_ptr<XvfbSession>, std::string> XvfbSession::start(Options options) {
    if (options.windowManager && !commandExists("openbox")) {
        return std::unexpected(std::string("openbox is not installed"));
    }
    std::unique_ptr<XvfbSession> session(new XvfbSession());
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::unexpected(std::string("no pipe"));
    if (options.server == Server::xvnc) session->rfbSocketPath_ = (session->folder_ / "rfb.sock").string();
    const auto command = serverCommand(options, session->folder_.path(), pipeFds[1], session->rfbSocketPath_);
    if (!command) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return std::unexpected(command.error());
    }
    session->server_ = spawnProcess(*command, "", -1, pipeFds[1], session->folder_.path().string());
    ::close(pipeFds[1]);
    std::string number;
    pollfd descriptor{.fd = pipeFds[0], .events = POLLIN, .revents = 0};
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&descriptor, 1, 100) <= 0) continue;
        char buffer[16];
        const ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
        if (count <= 0) break;
        number.append(buffer, static_cast<size_t>(count));
    }
    ::close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) return std::unexpected((*command)[0] + " did not start");
    session->display_ = ":" + number.substr(0, number.find('\n'));

    if (!options.windowManager) return session;
    const auto config = session->folder_ / "openbox-rc.xml";
    std::ofstream(config) << openboxConfig;
    session->windowManager_ = spawnProcess({"openbox", "--config-file", config.string()}, session->display_, -1);
    while (!windowManagerManages(session->display_)) {
        if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::string("openbox did not start"));
        std::this_thread::sleep_for(20ms);
    }
    return session;
}

XvfbSession::~XvfbSession() {
    for (const auto& child : children_) {
        if (child->pid > 0) stop(child->pid);
        if (child->stdoutFd >= 0) ::close(child->stdoutFd);
    }
    if (windowManager_ > 0) stop(windowManager_);
    if (server_ > 0) stop(server_);
}

void XvfbSession::killServer() {
    if (server_ <= 0) return;
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
    server_ = -1;
}

void XvfbSession::stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::shared_ptr<XvfbSession::Child> XvfbSession::spawn(const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
    auto child = std::make_shared<Child>();
    child->pid = spawnProcess(arguments, display_, pipeFds[1]);
    ::close(pipeFds[1]);
    child->stdoutFd = pipeFds[0];
    children_.push_back(child);
    return child;
}

std::optional<std::string> XvfbSession::readLine(Child& child, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (const auto end = child.pending.find('\n'); end != std::string::npos) {
            std::string line = child.pending.substr(0, end);
            child.pending.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd descriptor{.fd = child.stdoutFd, .events = POLLIN, .revents = 0};
        if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        const ssize_t count = ::read(child.stdoutFd, buffer, sizeof buffer);
        if (count <= 0) return std::nullopt;
        child.pending.append(buffer, static_cast<size_t>(count));
    }
}

bool XvfbSession::waitForExit(Child& child, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
            child.pid = -1;
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string XvfbSession::run(const std::string& command) const {
    FILE* pipe = ::popen(("DISPLAY=" + display_ + " " + command).c_str(), "r");
    if (!pipe) return {};
    std::string output;
    char buffer[4096];
    while (const size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
    ::pclose(pipe);
    return output;
}

std::string XvfbSession::startWindow(const std::vector<std::string>& arguments, pid_t* pid) {
    auto child = spawn(arguments);
    if (pid != nullptr) *pid = child->pid;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto list = run("wmctrl -lp");
        for (size_t at = 0; at < list.size();) {
            const auto end = std::min(list.find('\n', at), list.size());
            char window[32] = {};
            int desktop = 0, owner = 0;
            if (std::sscanf(list.substr(at, end - at).c_str(), "%31s %d %d", window, &desktop, &owner) == 3 &&
                owner == child->pid) {
                return window;
            }
            at = end + 1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

WindowGeometry XvfbSession::geometry(const std::string& window) const {
    const auto info = run("xwininfo -id " + window);
    const auto field = [&](const std::string& name) {
        const auto at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
    };
    return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
}

std::string x11TestClientProgram() { return ORVANE_X11_TEST_CLIENT; }

}  // namespace orvane::testing
