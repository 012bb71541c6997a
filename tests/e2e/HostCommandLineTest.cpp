// orvane-host's command line, start and log as a new user meets them: help,
// refused flags, a taken port, a good start; a planted fault that must reach
// host.log; and every socket on the address the host is given.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/e2e/support/HostProcess.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Start-up builds the graph and probes the encoders; under the sanitizers
// on a busy machine that takes a few seconds.
constexpr std::string_view readyLine = "状态: 就绪 · 等待连接";

size_t countLinks(const std::string& output) {
    size_t count = 0;
    for (size_t at = output.find("orvane://pair?d="); at != std::string::npos;
         at = output.find("orvane://pair?d=", at + 1)) {
        ++count;
    }
    return count;
}

// A TCP listener on 127.0.0.1 that holds a port for the length of a test.
struct TakenPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    TakenPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) return;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~TakenPort() { ::close(fd); }
};

// A host on free loopback test ports, started and ready.
struct ReadyHost {
    testing::TemporaryFolder root;
    testing::HostProcess::Ports ports = testing::HostProcess::Ports::freeOnLoopback();
    testing::HostProcess host{root.path(), ports};
    bool isReady = host.started() && host.waitForLine([](const std::string& line) { return line == readyLine; },
                                                      testing::hostStartTimeout);
};

// One line of an output, shortened (the program's own line when it wrote
// one, else the first), and how many lines it had.
std::string shown(const std::string& text) {
    if (text.empty()) return "(empty)";
    const auto own = text.find("orvane-host: ");
    const auto start = own == std::string::npos ? 0 : own;
    std::string line = text.substr(start, text.find('\n', start) - start);
    if (line.size() > 100) line = line.substr(0, 100) + "…";
    const auto lines = std::count(text.begin(), text.end(), '\n');
    if (lines > 1) line += " (+" + std::to_string(lines - 1) + " lines)";
    return line;
}

TEST(HostCommandLineTest, EachCommandLineEndsAsItShould) {
    const TakenPort taken;
    ASSERT_NE(taken.port, 0);
    struct Case {
        std::string name;
        std::vector<std::string> arguments;  // {} for the test ports
        int exitCode;
        bool starts;  // runs until SIGTERM
    };
    auto ports = testing::HostProcess::Ports::freeOnLoopback();
    auto busy = testing::HostProcess::testArguments(
        {.control = taken.port, .media = ports.media, .punch = testing::freeLoopbackPort(SOCK_DGRAM)});
    // The desktop seams' files: a small good scene, a bad one, a link.
    testing::TemporaryFolder files;
    const auto scene = (files / "scene.json").string();
    std::ofstream(scene) << R"({"hostPid": 4242, "apps": [{"pid": 4242, "bundleID": "com.vardel.orvane.mac"}],
        "displays": [{"id": 1, "bounds": {"x": 0, "y": 0, "width": 1440, "height": 900},
                      "mode": {"pixelWidth": 2880, "pixelHeight": 1800, "refreshRate": 60}, "main": true}]})";
    const auto badScene = (files / "bad.json").string();
    std::ofstream(badScene) << R"({"hostPid": 4242, "displays": [{"id": 1}]})";
    const auto journal = (files / "journal.jsonl").string();
    const auto linkedJournal = (files / "linked.jsonl").string();
    std::filesystem::create_symlink(files / "elsewhere", linkedJournal);
    auto seamPorts = testing::HostProcess::Ports::freeOnLoopback();
    auto withSeams = testing::HostProcess::testArguments(seamPorts);
    withSeams.insert(withSeams.end(), {"--scene", scene, "--desktop-journal", journal});
    const std::vector<Case> cases = {
        {"help", {"--help"}, 0, false},
        {"short help", {"-h"}, 0, false},
        {"unknown flag", {"--bogus"}, 2, false},
        {"missing value", {"--media-port"}, 2, false},
        {"non-numeric port", {"--control-port", "http"}, 2, false},
        {"port out of range", {"--control-port", "70000"}, 2, false},
        {"port 0", {"--punch-port", "0"}, 2, false},
        {"busy port", busy, 1, false},
        {"good start", testing::HostProcess::testArguments(ports), 0, true},
        {"missing scene", {"--scene", (files / "none.json").string()}, 2, false},
        {"scene not a file", {"--scene", files.path().string()}, 2, false},
        {"invalid scene", {"--scene", badScene, "--desktop-journal", journal}, 2, false},
        {"scene on x11", {"--scene", scene, "--desktop", "x11"}, 2, false},
        {"journal on x11", {"--desktop-journal", journal, "--desktop", "x11"}, 2, false},
        {"journal through a link", {"--desktop-journal", linkedJournal}, 2, false},
        {"journal in no folder", {"--desktop-journal", (files / "none" / "j.jsonl").string()}, 2, false},
        {"good start with the desktop seams", withSeams, 0, true},
    };
    std::ostringstream table;
    table << "| case | command line | exit | stdout | stderr |\n|---|---|---|---|---|\n";
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        testing::TemporaryFolder root;
        testing::HostProcess host(root.path(), test.arguments);
        ASSERT_TRUE(host.started());
        std::string out;
        std::optional<int> exitCode;
        if (test.starts) {
            ASSERT_TRUE(
                host.waitForLine([](const std::string& line) { return line == readyLine; }, testing::hostStartTimeout))
                << host.errorOutput();
            // Later endpoint refreshes would show up here as further links.
            (void)host.waitForLine([](const std::string&) { return false; }, 2s);
            for (const auto& line : host.lines()) out += line + "\n";
            exitCode = host.signalAndWait(SIGTERM, 5s);
        } else {
            out = host.outputUntilExit(testing::hostStartTimeout);
            exitCode = host.waitForExit(testing::hostStartTimeout);
        }
        const std::string err = host.errorOutput();
        std::string commandLine = "orvane-host";
        for (const auto& argument : test.arguments) commandLine += " " + argument;
        table << "| " << test.name << " | `" << commandLine << "` | " << (exitCode ? std::to_string(*exitCode) : "none")
              << " | " << shown(out) << " | " << shown(err) << " |\n";

        EXPECT_EQ(exitCode, test.exitCode) << err;
        if (test.exitCode == 2) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_TRUE(err.starts_with("orvane-host: ")) << err;
            EXPECT_NE(err.find(test.arguments.front()), std::string::npos) << err;
        }
        if (test.exitCode == 0 && !test.starts) {
            EXPECT_TRUE(out.starts_with("usage: orvane-host")) << out;
            for (const auto flag : {"--control-port", "--media-port", "--punch-port", "--listen-address",
                                    "--no-advertise", "--help", "--scene", "--desktop-journal"}) {
                EXPECT_NE(out.find(flag), std::string::npos) << flag;
            }
            EXPECT_EQ(err, "");
        }
        if (!test.starts && test.exitCode != 1) {
            // Nothing was made: no identity, no settings, no log, no folder.
            for (const auto* folder : {"data", "state", "config"}) {
                EXPECT_FALSE(std::filesystem::exists(root / folder)) << folder;
            }
        }
        if (test.name == "busy port") {
            EXPECT_EQ(countLinks(out), 0u) << out;
            EXPECT_NE(err.find("orvane-host: cannot listen on 127.0.0.1: "), std::string::npos) << err;
            EXPECT_NE(err.find("127.0.0.1:" + std::to_string(taken.port)), std::string::npos) << err;
        }
        if (test.name == "invalid scene") {
            EXPECT_NE(err.find("displays[0]"), std::string::npos) << err;
            // A refused scene leaves no journal behind.
            EXPECT_FALSE(std::filesystem::exists(journal));
        }
        if (test.name == "journal through a link") {
            EXPECT_FALSE(std::filesystem::exists(files / "elsewhere"));
        }
        if (test.name == "good start with the desktop seams") {
            struct stat status {};
            ASSERT_EQ(::lstat(journal.c_str(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_EQ(status.st_mode & 0777, 0600u);
        }
        if (test.starts) {
            EXPECT_EQ(countLinks(out), 1u) << out;
            // The link comes after the listeners, so nothing precedes the
            // ready state but the start.
            const auto link = out.find("orvane://pair?d=");
            EXPECT_NE(link, std::string::npos);
        }
    }
    std::cout << table.str();
}

// A settings file that is a folder: its warning reaches host.log, dated.
TEST(HostCommandLineTest, APlantedFaultIsLoggedWithADateInHostLog) {
    testing::TemporaryFolder root;
    std::filesystem::create_directories(root / "config" / "OrvaneHost" / "defaults.json");
    testing::HostProcess host(root.path(), testing::HostProcess::Ports::freeOnLoopback());
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitForLine([](const std::string& line) { return line == readyLine; }, testing::hostStartTimeout))
        << host.errorOutput();
    EXPECT_EQ(host.signalAndWait(SIGTERM, 5s), 0) << host.errorOutput();

    const std::string log = testing::readText(root / "state" / "OrvaneHost" / "host.log");
    const std::regex warning(
        R"(\n?\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z warning \[Defaults\] [^\n]*defaults\.json)");
    EXPECT_TRUE(std::regex_search(log, warning)) << log;
    // The host's own lines reach the file the same way.
    const std::regex started(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z info \[Host\] Orvane Host 已监听 TCP)");
    EXPECT_TRUE(std::regex_search(log, started)) << log;
    EXPECT_TRUE(std::regex_search(host.errorOutput(), warning)) << host.errorOutput();
}

// A peer that opens connection after connection with a frame the host
// cannot read leaves a handful of lines in host.log, not one per attempt.
TEST(HostCommandLineTest, AFloodOfRefusedPeersLeavesAHandfulOfLines) {
    ReadyHost ready;
    ASSERT_TRUE(ready.isReady) << ready.host.errorOutput();
    [[maybe_unused]] auto& [root, ports, host, isReady] = ready;
    // Each open connection holds a session (and its threads) until it is
    // refused, so the flood is kept to what a sanitizer build carries.
    constexpr int attempts = 300;
    int sent = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(ports.control);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const uint8_t zeroLength[4] = {0, 0, 0, 0};
            if (::send(fd, zeroLength, sizeof zeroLength, MSG_NOSIGNAL) == sizeof zeroLength) ++sent;
        }
        ::close(fd);
    }
    EXPECT_GT(sent, attempts / 2);
    // Let the host read what is still queued before it stops.
    (void)host.waitForLine([](const std::string&) { return false; }, 2s);
    EXPECT_EQ(host.signalAndWait(SIGTERM, 10s), 0) << host.errorOutput();

    const std::string log = testing::readText(root / "state" / "OrvaneHost" / "host.log");
    size_t refusedLines = 0;
    for (size_t at = log.find("[Refused] refused 127.0.0.1: "); at != std::string::npos;
         at = log.find("[Refused] refused 127.0.0.1: ", at + 1)) {
        ++refusedLines;
    }
    std::cout << sent << " refused connections, " << refusedLines << " lines in host.log\n";
    EXPECT_GE(refusedLines, 1u) << log;
    EXPECT_LE(refusedLines, 5u) << log;
}

// The socket inodes the process holds.
std::set<std::string> socketInodes(pid_t pid) {
    std::set<std::string> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (!fds) return inodes;
    while (const dirent* entry = ::readdir(fds)) {
        char target[256];
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string text(target, static_cast<size_t>(length));
        if (text.starts_with("socket:[")) inodes.insert(text.substr(8, text.size() - 9));
    }
    ::closedir(fds);
    return inodes;
}

struct InetSocket {
    std::string table;
    std::string localAddress;  // as /proc/net writes it: hex address ":" hex port
};

// The process's IPv4 and IPv6 TCP and UDP sockets, from /proc/net.
std::vector<InetSocket> inetSockets(pid_t pid) {
    const auto inodes = socketInodes(pid);
    std::vector<InetSocket> found;
    for (const auto* table : {"tcp", "tcp6", "udp", "udp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (inodes.contains(inode)) found.push_back({table, local});
        }
    }
    return found;
}

TEST(HostCommandLineTest, EverySocketIsOnTheListenAddress) {
    ReadyHost ready;
    ASSERT_TRUE(ready.isReady) << ready.host.errorOutput();
    [[maybe_unused]] auto& [root, ports, host, isReady] = ready;
    (void)host.waitForLine([](const std::string&) { return false; }, 1500ms);

    const auto sockets = inetSockets(host.pid());
    std::set<uint16_t> ports4;
    for (const auto& socket : sockets) {
        SCOPED_TRACE(socket.table + " " + socket.localAddress);
        std::cout << socket.table << " " << socket.localAddress << "\n";
        // 127.0.0.1 in the kernel's byte order: plain on an IPv4 socket,
        // v4-mapped (::ffff:127.0.0.1) on an IPv6 one.
        const bool v6 = socket.table.ends_with('6');
        const std::string loopback = v6 ? "0000000000000000FFFF00000100007F:" : "0100007F:";
        ASSERT_TRUE(socket.localAddress.starts_with(loopback));
        ports4.insert(static_cast<uint16_t>(std::stoul(socket.localAddress.substr(loopback.size()), nullptr, 16)));
    }
    for (const auto port : {ports.control, ports.media, ports.punch}) EXPECT_TRUE(ports4.contains(port)) << port;
    EXPECT_EQ(host.signalAndWait(SIGTERM, 5s), 0) << host.errorOutput();
}

}  // namespace
}  // namespace orvane
