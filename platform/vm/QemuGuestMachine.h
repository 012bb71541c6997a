#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Runtime.h"
#include "platform/vm/GuestMachineInterface.h"

namespace orvane {

// How the guest's processor is emulated: hardware-assisted (KVM) or in
// software (TCG).
enum class GuestAccelerator : uint8_t { kvm, tcg };

// A folder of the host the guest mounts by its tag over 9p.
struct GuestShare {
    std::string tag;  // letters, digits, '.', '_' and '-', at most 31 characters
    std::filesystem::path path;
    bool readOnly = false;
    friend bool operator==(const GuestShare&, const GuestShare&) = default;
};

// What one run of the guest machine is made of. Every path is passed to QEMU
// inside its own option value (commas doubled), never through a shell.
struct QemuGuestMachineOptions {
    std::filesystem::path program = "qemu-system-x86_64";
    // The seat's folder: the monitor's socket ("qmp.sock") and QEMU's own
    // output ("qemu.log") live here.
    std::filesystem::path folder;
    int64_t cpuCount = 1;
    int64_t memoryMB = 1024;
    GuestAccelerator accelerator = GuestAccelerator::tcg;
    // A raw disk image, when the guest has one.
    std::optional<std::filesystem::path> diskImage{};
    // A kernel to boot directly (with its initial RAM disk and command
    // line), when the disk carries no boot loader.
    std::optional<std::filesystem::path> kernel{};
    std::optional<std::filesystem::path> initrd{};
    std::string kernelArguments{};
    std::string macAddress{};
    // The guest's only way out: a TCP connection to gateway:port runs
    // `relayCommand` (our own program) with the connection on its standard
    // streams. Nothing else of the guest reaches anywhere, and nothing
    // reaches the guest.
    std::string network = "192.168.64.0/24";
    std::string gatewayAddress = "192.168.64.1";
    uint16_t gatewayPort = 9475;
    std::vector<std::string> relayCommand{};
    std::vector<GuestShare> shares{};
    // The screen as VNC on a Unix socket; none: no screen at all.
    std::optional<std::filesystem::path> vncSocket{};
    // The guest's first serial port, written to this file; none: discarded.
    std::optional<std::filesystem::path> consoleLog{};
    // Where saveState() writes the machine, and where start() resumes from
    // when the file exists.
    std::filesystem::path savedState{};
    // How long start() waits for the guest to run (a resumed one reads its
    // whole saved state first).
    std::chrono::milliseconds startLimit{120'000};
};

// The argument vector of one run (program first); `incomingFd` is the
// descriptor a resumed machine reads its saved state from.
std::vector<std::string> qemuArguments(const QemuGuestMachineOptions& options, std::optional<int> incomingFd);

// A guest machine run by QEMU as a child process, driven over its monitor
// protocol (QMP) on a Unix socket in the seat's folder: `query-status` for
// the state, `system_powerdown` as the polite stop and `quit` as the forced
// one, `stop` + `migrate` to a descriptor for saveState(). Its events keep the
// state current: STOP pauses, RESUME runs, SHUTDOWN with the child's end
// stops; a guest that shut down by itself reaches guestDidStop, a child that
// died otherwise didStopWithError. RESET (a reboot inside the guest) only
// keeps it running.
//
// The child and its socket are watched on a blocking queue of the machine's
// own, in polls of at most pollInterval; completions and the delegate are
// called on the runtime's main queue. Ending the object quits the child.
class QemuGuestMachine final : public GuestMachineInterface, public std::enable_shared_from_this<QemuGuestMachine> {
    struct Passkey {};

  public:
    static constexpr std::chrono::milliseconds pollInterval{100};
    static constexpr std::chrono::milliseconds monitorConnectLimit{10'000};
    // A child that ignores `quit` is killed after this long.
    static constexpr std::chrono::milliseconds quitLimit{5'000};
    // One monitor line longer than this ends the machine: QEMU never sends one.
    static constexpr size_t longestMonitorLine = 1 << 20;

    static std::shared_ptr<QemuGuestMachine> make(Runtime& runtime, QemuGuestMachineOptions options);
    QemuGuestMachine(Passkey, Runtime& runtime, QemuGuestMachineOptions options);
    ~QemuGuestMachine() override;

    void start(std::function<void(Outcome)> completion) override;
    State state() const override;
    std::expected<void, std::string> requestStop() override;
    void stop(std::function<void(std::optional<std::string>)> completion) override;
    void saveState(std::function<void(Outcome)> completion) override;
    bool hasDisplay() const override { return options_.vncSocket.has_value(); }
    std::expected<void, std::string> reconfigureDisplay(int64_t pixelWidth, int64_t pixelHeight) override;
    void setDelegate(Delegate delegate) override;

    const QemuGuestMachineOptions& options() const { return options_; }
    std::filesystem::path monitorSocket() const { return options_.folder / "qmp.sock"; }
    std::filesystem::path logFile() const { return options_.folder / "qemu.log"; }
    // The child's pid while it runs.
    std::optional<pid_t> pid() const;

  private:
    using Reply = std::function<void(std::expected<std::string, std::string> result)>;

    void pump();
    void connectMonitor();
    void readMonitor();
    void handleLine(const std::string& line);
    void handleEvent(const std::string& name, bool guestInitiated);
    void send(const std::string& command, const std::string& arguments, Reply reply, int passFd = -1);
    void checkChild();
    void childEnded(int status);
    void pollUntilRunning();
    void pollMigration(std::function<void(Outcome)> completion);
    void finishStart(Outcome outcome);
    void setState(State state);
    void onMain(std::function<void()> work);
    std::string logTail() const;

    Runtime& runtime_;
    const QemuGuestMachineOptions options_;
    std::shared_ptr<BlockingQueue> io_;

    mutable std::mutex mutex_;
    State state_ = State::stopped;
    Delegate delegate_;
    pid_t pid_ = -1;
    int monitorFd_ = -1;
    bool monitorReady_ = false;
    bool shutdownSeen_ = false;
    bool guestShutdown_ = false;
    bool quitAsked_ = false;
    bool resumed_ = false;
    int64_t nextId_ = 1;
    std::map<int64_t, Reply> replies_;
    std::string lineBuffer_;
    std::function<void(Outcome)> startCompletion_;
    std::vector<std::function<void(std::optional<std::string>)>> stopCompletions_;
    std::chrono::nanoseconds startDeadlineNs_{0};
    std::chrono::nanoseconds killDeadlineNs_{0};
    std::chrono::nanoseconds nextStatusPollNs_{0};
};

}  // namespace orvane
