#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/platform/net/support/Daemon.h"
#include "tests/platform/net/support/Eventually.h"

namespace orvane::testing {

inline bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and returns its exit status.
inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Runs a shell command and returns what it printed, errors included.
inline std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        std::array<char, 4096> chunk{};
        while (size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) text.append(chunk.data(), got);
        ::pclose(pipe);
    }
    return text;
}

// A network namespace with a veth pair up (ov0 at 10.77.0.1/24), and a
// private folder for the bus and the daemon's configuration. Removed with
// everything in it.
class NetworkNamespace {
  public:
    NetworkNamespace() : name_("orvane-test-" + std::to_string(::getpid())) {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-netns-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
        made_ = run("ip netns add " + name_) == 0;
        made_ = made_ && run(exec("ip link set lo up")) == 0 &&
                run(exec("ip link add ov0 type veth peer name ov1")) == 0 &&
                run(exec("ip link set ov0 multicast on up")) == 0 && run(exec("ip link set ov1 up")) == 0 &&
                run(exec("ip addr add 10.77.0.1/24 dev ov0")) == 0;
    }
    ~NetworkNamespace() {
        run("ip netns del " + name_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool isMade() const { return made_ && !folder_.empty(); }
    const std::string& name() const { return name_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::string exec(const std::string& command) const { return "ip netns exec " + name_ + " " + command; }

    // Runs `work` on this thread inside the namespace.
    template <class F>
    bool inside(F work) const {
        const int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = own >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (entered) {
            work();
            ::setns(own, CLONE_NEWNET);
        }
        if (own >= 0) ::close(own);
        if (target >= 0) ::close(target);
        return entered;
    }

    // A D-Bus of the namespace's own, made this process's system bus. False
    // when it does not come up.
    bool startBus() {
        const auto bus = folder_ / "bus";
        std::ofstream config(folder_ / "bus.conf");
        config
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>custom</type><listen>unix:path="
            << bus.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
               "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        config.close();
        dbus_.emplace(
            std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + (folder_ / "bus.conf").string()});
        if (!dbus_->started() || !eventually([&] { return listensAt(bus); })) return false;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);
        return true;
    }

    // An Avahi daemon inside the namespace on ov0, with its own /run so its
    // pid file meets no other daemon's. Needs startBus() first.
    bool startAvahi() {
        std::ofstream avahi(folder_ / "avahi.conf");
        avahi << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=ov0\nenable-dbus=yes\n"
                 "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
        avahi.close();
        avahi_.emplace(std::vector<std::string>{
            "ip", "netns", "exec", name_, "sh", "-c",
            "mount -t tmpfs tmpfs /run && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
                (folder_ / "avahi.conf").string()});
        return avahi_->started();
    }

    // Stops the daemons and forgets the bus address.
    void stopDaemons() {
        avahi_.reset();
        dbus_.reset();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

  private:
    std::string name_;
    std::filesystem::path folder_;
    bool made_ = false;
    std::optional<Daemon> dbus_;
    std::optional<Daemon> avahi_;
};

// Why a namespace with its own bus and Avahi daemon cannot run here, or nothing.
inline std::optional<std::string> missingNamespaceRequirement() {
    if (::geteuid() != 0) return "needs root to make a network namespace";
    // libdbus reads the bus address once per process.
    if (std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr) {
        return "this process already chose a D-Bus address; run the test on its own (as ctest does)";
    }
    for (const char* program : {"ip", "dbus-daemon", "avahi-daemon", "avahi-browse", "timeout"}) {
        if (!onPath(program)) return std::string(program) + " is not installed (scripts/deps.sh installs it)";
    }
    return std::nullopt;
}

}  // namespace orvane::testing
