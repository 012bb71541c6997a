#include "tests/e2e/support/HostProcess.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace orvane::testing {

namespace {

int boundLoopbackSocket(uint16_t port, int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The ports below the ephemeral range that tests hand out: [first, end).
std::pair<int, int> handedOutRange() {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    if (low >= 21000) return {20000, low};
    if (high <= 64000) return {high + 1, 65536};
    return {0, 0};
}

uint16_t sharedCounterPort(int type) {
    const auto [first, end] = handedOutRange();
    if (end - first < 1000) return 0;
    const int fd = ::open("/tmp/orvane-test-ports", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    uint16_t port = 0;
    if (::flock(fd, LOCK_EX) == 0) {
        char text[16] = {};
        const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
        int next = length > 0 ? std::atoi(text) : 0;
        if (next < first || next >= end) next = first + static_cast<int>(::getpid() % (end - first));
        for (int tries = 0; tries < end - first && port == 0; ++tries) {
            if (loopbackPortIsFree(static_cast<uint16_t>(next), type)) port = static_cast<uint16_t>(next);
            next = next + 1 < end ? next + 1 : first;
        }
        const std::string written = std::to_string(next) + "\n";
        if (::ftruncate(fd, 0) == 0) (void)::pwrite(fd, written.data(), written.size(), 0);
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return port;
}

}  // namespace

uint16_t freeLoopbackPort(int type) {
    if (const uint16_t port = sharedCounterPort(type)) return port;
    const int fd = boundLoopbackSocket(0, type);
    if (fd < 0) return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool loopbackPortIsFree(uint16_t port, int type) {
    const int fd = boundLoopbackSocket(port, type);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

namespace {

// A sanitized program ends its exit with a leak scan of the whole heap,
// which takes seconds on a loaded two-core machine. It runs after the host
// has stopped, so the exit limits allow for it rather than each test; a
// program given from outside (the Release build) gets no allowance.
std::chrono::milliseconds exitScanAllowance() {
#if defined(__SANITIZE_ADDRESS__)
    const char* given = std::getenv("ORVANE_HOST_PROGRAM");
    if (given == nullptr || given[0] == '\0') return std::chrono::seconds(20);
#endif
    return std::chrono::milliseconds(0);
}

}  // namespace

std::string HostProcess::program() {
    // Another build of the program (a Release build, a fresh clone's) may be
    // put to the same tests.
    const char* program = std::getenv("ORVANE_HOST_PROGRAM");
    return program != nullptr && program[0] != '\0' ? program : ORVANE_HOST_PROGRAM;
}

std::vector<std::string> HostProcess::testArguments(Ports ports) {
    std::vector<std::string> arguments{"--control-port",
                                       std::to_string(ports.control),
                                       "--media-port",
                                       std::to_string(ports.media),
                                       "--punch-port",
                                       std::to_string(ports.punch),
                                       "--listen-address",
                                       "127.0.0.1",
                                       "--no-advertise",
                                       "--dashboard-port",
                                       std::to_string(ports.dashboard)};
    // Hosts side by side on loopback each need a bridge port of their own.
    if (ports.seatBridge != 0) {
        arguments.push_back("--seat-bridge-port");
        arguments.push_back(std::to_string(ports.seatBridge));
    }
    return arguments;
}

HostProcess::HostProcess(const std::filesystem::path& root, Ports ports) : HostProcess(root, testArguments(ports)) {}

HostProcess::HostProcess(const std::filesystem::path& root, std::vector<std::string> programArguments,
                         std::vector<std::string> extraEnvironment)
    : root_(root) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string errorFile = (root_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> arguments = {program()};
    arguments.insert(arguments.end(), programArguments.begin(), programArguments.end());
    std::vector<std::string> environment = {"XDG_DATA_HOME=" + (root_ / "data").string(),
                                            "XDG_STATE_HOME=" + (root_ / "state").string(),
                                            "XDG_CONFIG_HOME=" + (root_ / "config").string(), "HOME=" + root_.string()};
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        // The user's session bus stays out too: a host under test must not
        // show its tray icon or notifications on the desktop running the tests.
        if (text.starts_with("XDG_") || text.starts_with("HOME=") || text.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
            continue;
        }
        environment.emplace_back(text);
    }
    std::vector<char*> argv, envp;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdoutFd_ = out[0];
}

HostProcess::~HostProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

std::optional<std::string> HostProcess::readLine(std::chrono::steady_clock::time_point deadline) {
    while (true) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd wait{.fd = stdoutFd_, .events = POLLIN, .revents = 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
        char buffer[4096];
        const ssize_t count = ::read(stdoutFd_, buffer, sizeof buffer);
        if (count <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<size_t>(count));
    }
}

std::optional<int> HostProcess::signalAndWait(int signal, std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + timeout + exitScanAllowance();
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            if (!WIFEXITED(status)) return std::nullopt;
            return WEXITSTATUS(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> HostProcess::signalUntilLogged(int signal, std::string_view line,
                                                                        std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const auto started = std::chrono::steady_clock::now();
    ::kill(pid_, signal);
    const auto logPath = root_ / "state" / "OrvaneHost" / "host.log";
    while (std::chrono::steady_clock::now() - started < timeout) {
        std::ifstream log(logPath);
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        if (text.find(line) != std::string::npos) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

bool HostProcess::waitUntilBlocking(int signal, std::chrono::milliseconds timeout) const {
    if (pid_ <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const uint64_t bit = uint64_t{1} << (signal - 1);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigBlk:", 0) != 0) continue;
            if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string HostProcess::outputUntilExit(std::chrono::milliseconds timeout) {
    (void)waitForLine([](const std::string&) { return false; }, timeout);
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    return text + pending_;
}

std::vector<pid_t> HostProcess::children() const {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "pid (comm) state ppid ...": the name may hold spaces, so read after its ")".
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == pid_) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

std::string HostProcess::errorOutput() const { return readText(root_ / "stderr.txt"); }

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string printedPairingLink(HostProcess& host, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto isLink = [](const std::string& line) { return line.starts_with("orvane://pair?d="); };
    if (!host.waitForLine([](const std::string& line) { return line == "状态: 就绪 · 等待连接"; }, timeout)) return {};
    // The link comes with the endpoint refresh of the start, which may print
    // just before the ready state or just after it; a start prints one link.
    if (std::ranges::none_of(host.lines(), isLink)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!host.waitForLine(isLink, left)) return {};
    }
    std::string link;
    for (const auto& line : host.lines()) {
        if (isLink(line)) link = line;
    }
    return link;
}

}  // namespace orvane::testing
