#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/DesktopScene.h"
#include "platform/desktop/MultiSizeImage.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// A running application as the workspace describes it.
struct RunningApplication {
    int32_t pid = 0;
    std::optional<std::string> bundleIdentifier{};
    std::optional<std::string> localizedName{};
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool isTerminated = false;
    std::optional<std::string> bundlePath{};  // where the app is installed
    bool isHidden = false;
    bool isActive = false;  // the frontmost app
    // The categories of its desktop entry; the simulated desktop gives its
    // file viewer fileManagerCategory.
    std::vector<std::string> categories{};
    static constexpr std::string_view fileManagerCategory = "FileManager";
    bool isFileManager() const {
        return std::find(categories.begin(), categories.end(), fileManagerCategory) != categories.end();
    }
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The options of activate(), as the platform numbers them: bit 0 brings every
// window of the app forward (not only its key window), bit 1 activates it
// even while another app is active.
struct ActivationOptions {
    bool allWindows = false;
    bool ignoringOtherApps = false;

    static ActivationOptions fromRaw(uint32_t raw) { return {(raw & 1) != 0, (raw & 2) != 0}; }
};

// The workspace's notifications that sessions watch.
enum class WorkspaceNotification : uint8_t {
    didActivateApplication,
    activeSpaceDidChange,
    didLaunchApplication,
    didTerminateApplication,
    didHideApplication,
    didUnhideApplication,
};

std::string_view toString(WorkspaceNotification notification);

enum class WorkspaceError : uint8_t {
    notFound,      // no app at that location, or no handler for the URL
    launchFailed,  // the app could not be started
    timedOut,      // the app did not start before the deadline
};

std::string_view message(WorkspaceError error);

struct OpenConfiguration {
    bool activates = true;
    // How long to wait for the new process before giving up with timedOut.
    std::chrono::milliseconds deadline{10'000};
};

// The running applications, the host's own process, opening apps and files,
// and icons. Every member may be called from any thread; the observers run
// on the main queue.
class Workspace {
  public:
    using OpenCompletion = std::function<void(std::expected<int32_t, WorkspaceError>)>;
    using Observer = std::function<void(WorkspaceNotification notification, int32_t pid)>;
    using ObserverToken = uint64_t;

    virtual ~Workspace() = default;

    // The application with this process ID, terminated or not; none when no
    // such process is known.
    virtual std::optional<RunningApplication> runningApplication(int32_t pid) const = 0;
    virtual std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) const = 0;
    // Every running application, in launch order.
    virtual std::vector<RunningApplication> runningApplications() const = 0;
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // The app whose menu bar shows; the frontmost app unless an agent owns it.
    virtual std::optional<RunningApplication> menuBarOwningApplication() const = 0;
    virtual int32_t ownPid() const = 0;
    virtual std::optional<std::string> ownBundleIdentifier() const = 0;
    // The app that stands for the desktop itself, which has focus when no
    // app's window has (the file viewer on the Mac); none where the desktop
    // is no app's.
    virtual std::optional<std::string> desktopBundleIdentifier() const = 0;

    // Makes the app frontmost. Any thread: the rail's focus worker brings
    // apps forward from its own queue. False when no live app has
    // this process ID.
    virtual bool activate(int32_t pid, ActivationOptions options) = 0;
    // Shows a hidden app again. Any thread. False when no live app has
    // this process ID.
    virtual bool unhide(int32_t pid) = 0;

    // Where the app with this bundle identifier is installed; none when it
    // is not.
    virtual std::optional<std::string> urlForApplication(std::string_view bundleIdentifier) const = 0;
    // Starts the app installed at `path` (a second launch of a running app
    // gives its pid); the completion runs once on `queue` with the new
    // process's pid, or an error (timedOut after the configuration's
    // deadline).
    virtual void openApplication(std::string path, OpenConfiguration configuration, std::shared_ptr<SerialQueue> queue,
                                 OpenCompletion completion) = 0;
    // Shows the files selected in the file manager; false when nothing could
    // be shown.
    virtual bool activateFileViewerSelecting(const std::vector<std::string>& paths) = 0;
    // Hands a URL to its handler (a browser for web addresses); the
    // completion runs once on `queue` with whether a handler took it.
    virtual void openURL(std::string url, std::shared_ptr<SerialQueue> queue,
                         std::function<void(bool opened)> completion) = 0;

    // The icon of an installed app or of a file at several sizes; none when
    // there is none.
    virtual std::shared_ptr<const MultiSizeImage> iconForApplication(std::string_view bundleIdentifier) const = 0;
    virtual std::shared_ptr<const MultiSizeImage> iconForFile(std::string_view path) const = 0;

    // The observer runs on the main queue for each notification, until
    // removed. Removing an unknown token does nothing.
    virtual ObserverToken addObserver(Observer observer) = 0;
    virtual void removeObserver(ObserverToken token) = 0;
};

}  // namespace orvane
