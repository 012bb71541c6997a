#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::testing {

// How long orvane-host may take to print its ready line: a sanitized build on
// a machine busy with other test programs needs tens of seconds.
inline constexpr std::chrono::seconds hostStartTimeout{60};

// The whole content of a file the host wrote (its log, its settings); empty
// when the file cannot be read.
std::string readText(const std::filesystem::path& file);

// A free loopback port of the given socket type (SOCK_STREAM or SOCK_DGRAM)
// for a child program to bind. It comes from below the kernel's ephemeral
// range, where no client socket of a busy suite can take it first, and from a
// counter that test programs running side by side share through a locked file
// ("orvane-test-ports" in /tmp), so no two of them are handed the same port.
uint16_t freeLoopbackPort(int type);

// Whether the loopback port can be bound again (nothing holds it).
bool loopbackPortIsFree(uint16_t port, int type);

// orvane-host as a child process: its stdout read line by line, its stderr
// kept in a file, its XDG folders under `root`.
class HostProcess {
  public:
    struct Ports {
        uint16_t control = 0;
        uint16_t media = 0;
        uint16_t punch = 0;
        uint16_t dashboard = 0;   // 0: no dashboard
        uint16_t seatBridge = 0;  // 0: the host's default

        // A free loopback port of each kind.
        static Ports freeOnLoopback() {
            return {.control = freeLoopbackPort(SOCK_STREAM),
                    .media = freeLoopbackPort(SOCK_DGRAM),
                    .punch = freeLoopbackPort(SOCK_DGRAM),
                    .seatBridge = freeLoopbackPort(SOCK_STREAM)};
        }
    };

    // The test hosts' arguments: these ports, on 127.0.0.1, not advertised.
    HostProcess(const std::filesystem::path& root, Ports ports);
    // The program with these arguments (after the program path) and these
    // environment entries ("NAME=value") besides the XDG root's.
    HostProcess(const std::filesystem::path& root, std::vector<std::string> arguments,
                std::vector<std::string> extraEnvironment = {});

    // The program under test: ORVANE_HOST_PROGRAM from the environment (a
    // Release build), else the one of this build.
    static std::string program();
    static std::vector<std::string> testArguments(Ports ports);
    ~HostProcess();  // kills a child that is still running

    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reads stdout until a line satisfies `accept`, or the deadline passes.
    template <class Accept>
    std::optional<std::string> waitForLine(Accept accept, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto line = readLine(deadline)) {
            lines_.push_back(*line);
            if (accept(*line)) return line;
        }
        return std::nullopt;
    }
    const std::vector<std::string>& lines() const { return lines_; }

    // Sends the signal and waits for the exit; the exit status, or none when
    // the child did not exit within `timeout` (or was ended by a signal). A
    // sanitized child's leak scan at exit is allowed for on top.
    std::optional<int> signalAndWait(int signal, std::chrono::milliseconds timeout);
    // Sends the signal and waits until `line` is in the host's log; how long
    // that took, or none when it did not come within `timeout`. The host's
    // own stop ends with its stop line; the exit follows (waitForExit).
    std::optional<std::chrono::milliseconds> signalUntilLogged(int signal, std::string_view line,
                                                               std::chrono::milliseconds timeout);
    // Waits until the child blocks `signal` (its sigwait has taken it over),
    // so a signal sent afterwards cannot end it by the default action.
    bool waitUntilBlocking(int signal, std::chrono::milliseconds timeout) const;
    // Waits without signalling (see signalAndWait).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) { return signalAndWait(0, timeout); }
    // Everything on stdout until it closes or `timeout` passes.
    std::string outputUntilExit(std::chrono::milliseconds timeout);
    // The process IDs whose parent is the child.
    std::vector<pid_t> children() const;
    std::string errorOutput() const;

  private:
    std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline);

    std::filesystem::path root_;
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

// The pairing link the host printed with its ready state: the start's
// endpoint refresh prints it just before or just after that line, so it is
// waited for when it is not there yet. Empty when the host did not become
// ready, or print its link, within `timeout`.
std::string printedPairingLink(HostProcess& host, std::chrono::milliseconds timeout);

}  // namespace orvane::testing
