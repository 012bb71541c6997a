#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/control/IsolatedSeatStatus.h"
#include "platform/runtime/BlockingQueue.h"
#include "platform/runtime/Runtime.h"
#include "platform/system/ChildProcess.h"

namespace orvane {

// Where an installation stands, as the seat status shows it.
struct SeatInstallProgress {
    // downloadingIPSW while packages are fetched, else installing.
    IsolatedSeatState state = IsolatedSeatState::installing;
    double fraction = 0;
    std::string message{};
    friend bool operator==(const SeatInstallProgress&, const SeatInstallProgress&) = default;

    // The progress an mmdebstrap line announces; none for other lines.
    [[nodiscard]] static std::optional<SeatInstallProgress> ofBuilderLine(std::string_view line);
};

// Builds the seat's Debian guest: asks the host's system for its release,
// apt sources and the packages the agent's libraries come from, stages the
// guest's own files and the agent, runs mmdebstrap, then turns its ext2
// image into the disk (grown sparse to the configured size, with a journal)
// and takes the kernel and initramfs out of the tree's /boot.
//
// Everything is built under the work folder; only a finished build is moved
// into place (disk, kernel, initramfs, each one rename), so a failed or
// cancelled installation leaves no half-made disk. A cancel sends SIGTERM to
// the running tool's process group (mmdebstrap then unmounts and cleans up)
// and SIGKILL after killGrace.
//
// The steps block, so they run on a blocking queue of their own; progress
// and the outcome reach the caller on the main queue, the outcome once.
class SeatGuestInstaller final : public std::enable_shared_from_this<SeatGuestInstaller> {
    struct Passkey {};

  public:
    // The tools, by name or path.
    struct Programs {
        std::string mmdebstrap = "mmdebstrap";
        std::string e2fsck = "e2fsck";
        std::string resize2fs = "resize2fs";
        std::string tune2fs = "tune2fs";
        std::string ldd = "ldd";
        std::string dpkgQuery = "dpkg-query";
    };

    struct Options {
        Runtime& runtime;
        // The program installed as the guest agent: this very program.
        std::filesystem::path agentProgram = "/proc/self/exe";
        std::filesystem::path aptFolder = "/etc/apt";
        std::filesystem::path osRelease = "/etc/os-release";
        Programs programs{};
        // Xorg and openbox, the agent on that screen; without: the agent
        // alone, on its simulated desktop.
        bool withDesktop = true;
        std::chrono::seconds killGrace{10};
    };

    // Where the build goes, from the seat store.
    struct Target {
        std::filesystem::path workFolder;    // emptied first, removed at the end
        std::filesystem::path packageCache;  // kept across builds
        std::filesystem::path disk;
        std::filesystem::path kernel;
        std::filesystem::path initrd;
        int64_t diskGB = 32;
    };

    struct Installed {
        std::string suite;          // "bookworm"
        std::string kernelVersion;  // "6.1.0-37-amd64"
        friend bool operator==(const Installed&, const Installed&) = default;
    };
    using Outcome = std::expected<Installed, std::string>;

    static constexpr std::string_view cancelledText = "安装已取消";

    static std::shared_ptr<SeatGuestInstaller> create(Options options);
    SeatGuestInstaller(Passkey, Options options);
    ~SeatGuestInstaller();

    // Starts one build; false (and nothing starts) while one runs. Both
    // callbacks run on the main queue.
    bool start(Target target, std::function<void(const SeatInstallProgress&)> onProgress,
               std::function<void(const Outcome&)> onFinish);
    void cancel();
    bool isRunning() const;

  private:
    Outcome build(const Target& target);
    struct RunOptions {
        std::map<std::string, std::string> environment{};
        int highestAcceptedStatus = 0;
    };
    // Runs one tool to its end: its output, or the error the user sees.
    std::expected<std::string, std::string> run(const std::vector<std::string>& arguments,
                                                const RunOptions& runOptions);
    std::expected<std::vector<std::string>, std::string> runtimePackages();
    std::expected<void, std::string> stage(const std::filesystem::path& folder);
    std::expected<std::string, std::string> finishDisk(const Target& target, const std::filesystem::path& image);
    void report(const SeatInstallProgress& progress);
    bool cancelled() const;

    const Options options_;
    const std::shared_ptr<SerialQueue> mainQueue_;
    const std::shared_ptr<BlockingQueue> queue_;
    std::shared_ptr<TimerSource> killTimer_;  // main queue
    mutable std::mutex lock_;
    bool running_ = false;                                        // guarded by lock_
    bool cancelled_ = false;                                      // guarded by lock_
    std::shared_ptr<ChildProcess> child_;                         // guarded by lock_
    std::function<void(const SeatInstallProgress&)> onProgress_;  // main queue
};

}  // namespace orvane
