// The path monitor and the Avahi advertiser against the real system, inside a
// network namespace this test makes: its own links, its own D-Bus and its own
// Avahi daemon, so nothing is announced on the machine's own network. Skipped,
// with the reason, where that cannot run (not root, no `ip netns`, packages
// missing).

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/common/Log.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/Collected.h"
#include "support/Daemon.h"

extern char** environ;

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::Collected;
using testing::Daemon;

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and returns its exit status.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        std::array<char, 4096> chunk{};
        while (size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) text.append(chunk.data(), got);
        ::pclose(pipe);
    }
    return text;
}

// The namespace with a veth pair up, and a private folder for the bus and
// the daemon's configuration. Removed with everything in it.
class Namespace {
  public:
    Namespace() : name_("orvane-test-" + std::to_string(::getpid())) {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-netns-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
        made_ = run("ip netns add " + name_) == 0;
        made_ = made_ && run(exec("ip link set lo up")) == 0 &&
                run(exec("ip link add ov0 type veth peer name ov1")) == 0 &&
                run(exec("ip link set ov0 multicast on up")) == 0 && run(exec("ip link set ov1 up")) == 0 &&
                run(exec("ip addr add 10.77.0.1/24 dev ov0")) == 0;
    }
    ~Namespace() {
        run("ip netns del " + name_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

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

  private:
    std::string name_;
    std::filesystem::path folder_;
    bool made_ = false;
};

std::optional<std::string> missingRequirement() {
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

bool hasInterface(const NetworkPath& path, const std::string& name) {
    for (const auto& interface : path.availableInterfaces) {
        if (interface.name == name) return true;
    }
    return false;
}

TEST(NetworkNamespaceNetTest, ThePathMonitorSeesANewLinkAndAvahiAnnouncesTheTxtRecord) {
    if (auto missing = missingRequirement()) GTEST_SKIP() << *missing;
    Namespace ns;
    if (!ns.isMade()) GTEST_SKIP() << "cannot make a network namespace with a veth pair here";

    ThreadRuntime runtime;
    NetIo io(runtime);
    auto queue = runtime.makeQueue("test.netns");

    // The path monitor, watching the namespace.
    auto monitor = io.makePathMonitor();
    Collected<NetworkPath> paths;
    monitor->setUpdateHandler([&](const NetworkPath& path) { paths.add(path); });
    ASSERT_TRUE(ns.inside([&] { monitor->start(queue); }));
    ASSERT_TRUE(paths.waitFor(1));
    EXPECT_TRUE(hasInterface(paths.values().back(), "ov0"));
    // A dummy link where the kernel has the module, else another veth pair.
    std::string added = "ovdummy";
    if (run(ns.exec("ip link add ovdummy type dummy")) != 0) {
        added = "ov2";
        ASSERT_EQ(run(ns.exec("ip link add ov2 type veth peer name ov3")), 0);
        ASSERT_EQ(run(ns.exec("ip link set ov3 up")), 0);
    }
    ASSERT_EQ(run(ns.exec("ip link set " + added + " up")), 0);
    bool seen = false;
    for (size_t count = paths.size() + 1; !seen && paths.waitFor(count); ++count) {
        seen = hasInterface(paths.values().back(), added);
    }
    EXPECT_TRUE(seen) << "the path monitor never reported " << added;
    monitor->cancel();

    // A bus of our own, then the advertiser, then the daemon: the service is
    // announced once the daemon appears.
    const auto bus = ns.folder() / "bus";
    {
        std::ofstream config(ns.folder() / "bus.conf");
        config
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>custom</type><listen>unix:path="
            << bus.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
               "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        std::ofstream avahi(ns.folder() / "avahi.conf");
        avahi << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=ov0\nenable-dbus=yes\n"
                 "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    }
    Daemon dbus({"dbus-daemon", "--nofork", "--config-file=" + (ns.folder() / "bus.conf").string()});
    ASSERT_TRUE(dbus.started());
    for (int i = 0; i < 500 && !std::filesystem::exists(bus); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(bus));
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);

    ScopedLogCapture log;
    auto advertiser = io.makeServiceAdvertiser();
    advertiser->advertise({.name = "Orvane Namespace Test",
                           .type = "_orvane._tcp",
                           .port = 9470,
                           .txt = {{"id", "6A1F0C2E-0000-4000-8000-00000000BEEF"}, {"mp", "9471"}}});
    std::this_thread::sleep_for(200ms);
    // Its own /run, so its pid file meets no other daemon's.
    Daemon avahi({"ip", "netns", "exec", ns.name(), "sh", "-c",
                  "mount -t tmpfs tmpfs /run && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
                      (ns.folder() / "avahi.conf").string()});
    ASSERT_TRUE(avahi.started());
    std::string browsed;
    // The daemon probes its names first; until it is done a browse finds nothing.
    for (int attempt = 0; attempt < 10; ++attempt) {
        browsed = output(ns.exec("timeout 5 avahi-browse -rtp _orvane._tcp"));
        if (browsed.find("\"id=6A1F0C2E-0000-4000-8000-00000000BEEF\"") != std::string::npos) break;
        std::this_thread::sleep_for(250ms);
    }
    const auto advertiserLines = log->messages("Bonjour");
    ASSERT_FALSE(advertiserLines.empty());
    EXPECT_EQ(advertiserLines.front(), "Avahi daemon not reachable; the service is advertised when it appears");
    if (browsed.find("\"id=") == std::string::npos) {
        // What the advertiser said, and everything the daemon knows of.
        for (const auto& line : log->messages()) std::printf("log: %s\n", line.c_str());
        std::printf("all services: %s\n", output(ns.exec("timeout 5 avahi-browse -atp")).c_str());
    }
    EXPECT_NE(browsed.find("Orvane\\032Namespace\\032Test;_orvane._tcp;local"), std::string::npos) << browsed;
    EXPECT_NE(browsed.find("\"mp=9471\""), std::string::npos) << browsed;
    EXPECT_NE(browsed.find("\"id=6A1F0C2E-0000-4000-8000-00000000BEEF\""), std::string::npos) << browsed;
    advertiser.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace orvane
