#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/AppBundles.h"
#include "platform/desktop/Launcher.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/TimerSource.h"

namespace orvane {

// The launcher of a Linux desktop: an app's desktop entry gives its command,
// which is started as an argument vector (no shell; the program is looked up
// on PATH when it names no folder) with its standard streams on /dev/null,
// in a process group of its own so that the host's terminal signals do not
// reach it. While children are left, a timer on the launcher's queue reaps
// them every reapInterval. The fixed requests become the file manager's D-Bus
// ShowFolders (the home folder) on the session bus, "x-terminal-emulator" and
// "x-www-browser".
class ProcessLauncher final : public Launcher, public std::enable_shared_from_this<ProcessLauncher> {
    struct Passkey {};

  public:
    static std::shared_ptr<ProcessLauncher> create(Runtime& runtime, std::shared_ptr<const AppBundles> bundles);
    ProcessLauncher(Passkey, Runtime& runtime, std::shared_ptr<const AppBundles> bundles);
    ~ProcessLauncher() override;

    void openBundle(std::string bundleID, std::shared_ptr<SerialQueue> queue, Completion completion) override;
    void perform(FixedRequest request, std::shared_ptr<SerialQueue> queue,
                 std::function<void(bool)> completion) override;

    // Brings a running app forward rather than starting a second copy; the
    // pid of the app brought forward, none when it does not run. The desktop
    // that knows the running apps installs it; without one every open starts
    // the app.
    using RunningAppActivator = std::function<std::optional<int32_t>(std::string_view bundleID)>;
    void setRunningAppActivator(RunningAppActivator activator);

    // Starts an argument vector as an app's command is started; the pid.
    std::expected<int32_t, LaunchError> spawn(const std::vector<std::string>& arguments);
    // Children started and not yet reaped.
    size_t unreapedChildren() const;

    static constexpr std::chrono::milliseconds reapInterval{250};

  private:
    void reap();
    bool showHomeFolder();

    std::shared_ptr<const AppBundles> bundles_;
    std::shared_ptr<BlockingQueue> queue_;
    std::shared_ptr<TimerSource> reaper_;
    mutable std::mutex mutex_;
    std::vector<int32_t> children_;
    RunningAppActivator activator_;
};

}  // namespace orvane
