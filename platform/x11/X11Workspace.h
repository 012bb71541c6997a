#pragma once

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/desktop/AppBundles.h"
#include "platform/desktop/DockNotifications.h"
#include "platform/desktop/ProcessLauncher.h"
#include "platform/desktop/Workspace.h"
#include "platform/x11/X11AppIdentity.h"
#include "platform/x11/X11WindowFacts.h"

namespace orvane {

// The workspace of an X session. The running apps are the pids of client
// windows (_NET_WM_PID) and the apps the host launched; an app's bundle
// identifier is what X11AppIdentity makes of its frontmost window, so that
// the window list, the app list and the focus name it alike. The frontmost
// app owns _NET_ACTIVE_WINDOW, and there is none while no window is active;
// X hides no apps. Opening an app that runs brings its newest window
// forward (_NET_CLIENT_LIST's last) and starts nothing. Notifications come
// from changes of the root's properties (the active window, the current
// desktop, the client list), which the event reader hands to
// rootPropertyChanged(); observers hear them on the main queue. An app's
// icon is its desktop entry's, else its window's _NET_WM_ICON.
class X11Workspace final : public Workspace, public std::enable_shared_from_this<X11Workspace> {
  public:
    struct Parts {
        std::shared_ptr<X11Connection> connection;
        std::shared_ptr<const AppBundles> bundles;
        std::shared_ptr<ProcessLauncher> launcher;
        std::shared_ptr<SerialQueue> mainQueue;
    };

    // _NET_WM_ICON: the largest side read, and the most 32-bit items read.
    static constexpr uint32_t maxIconSide = 512;
    static constexpr uint32_t maxIconItems = 2 + maxIconSide * maxIconSide * 2;

    explicit X11Workspace(Parts parts);

    std::optional<RunningApplication> runningApplication(int32_t pid) const override;
    std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) const override;
    std::vector<RunningApplication> runningApplications() const override;
    std::optional<RunningApplication> frontmostApplication() const override;
    std::optional<RunningApplication> menuBarOwningApplication() const override { return frontmostApplication(); }
    int32_t ownPid() const override;
    std::optional<std::string> ownBundleIdentifier() const override { return std::nullopt; }
    // No app draws an X desktop: with no active window no app has focus.
    std::optional<std::string> desktopBundleIdentifier() const override { return std::nullopt; }
    bool activate(int32_t pid, ActivationOptions options) override;
    bool unhide(int32_t pid) override;
    std::optional<std::string> urlForApplication(std::string_view bundleIdentifier) const override;
    void openApplication(std::string path, OpenConfiguration configuration, std::shared_ptr<SerialQueue> queue,
                         OpenCompletion completion) override;
    bool activateFileViewerSelecting(const std::vector<std::string>& paths) override;
    void openURL(std::string url, std::shared_ptr<SerialQueue> queue,
                 std::function<void(bool opened)> completion) override;
    std::shared_ptr<const MultiSizeImage> iconForApplication(std::string_view bundleIdentifier) const override;
    std::shared_ptr<const MultiSizeImage> iconForFile(std::string_view path) const override;
    ObserverToken addObserver(Observer observer) override;
    void removeObserver(ObserverToken token) override;

    // From the event reader: a property of the root window changed.
    void rootPropertyChanged(xcb_atom_t property);

    // The largest well-formed picture of a _NET_WM_ICON list (width, height,
    // then width × height non-premultiplied ARGB words, repeated),
    // premultiplied; a size beyond maxIconSide or longer than what follows
    // ends the list.
    static std::optional<RgbaImage> largestIcon(const std::vector<uint32_t>& items);

    // Activates the newest window of the running app with this bundle
    // identifier; its owner's pid, none when the app has no window.
    std::optional<int32_t> activateRunning(std::string_view bundleIdentifier);

  private:
    struct Seen {
        std::vector<int32_t> launchOrder;
        std::map<int32_t, X11WindowFacts> frontWindow;  // each live pid's frontmost window
        std::map<xcb_window_t, int32_t> owners;         // each client window's pid
        std::vector<xcb_window_t> clients;              // oldest mapped first
        std::optional<int32_t> activePid;
    };

    Seen look() const;
    RunningApplication describe(int32_t pid, const Seen& seen, const std::vector<AppBundle>& apps) const;
    void notify(WorkspaceNotification notification, int32_t pid);

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<const AppBundles> bundles_;
    std::shared_ptr<ProcessLauncher> launcher_;
    std::shared_ptr<SerialQueue> mainQueue_;
    X11WindowFactsReader reader_;

    mutable std::mutex mutex_;
    mutable std::vector<int32_t> order_;  // every pid seen, first seen first
    std::set<int32_t> launched_;
    std::set<int32_t> lastPids_;
    std::optional<int32_t> lastActive_;
    std::optional<uint32_t> lastDesktop_;
    ObserverToken nextToken_ = 1;
    std::map<ObserverToken, Observer> observers_;
};

// The Dock's notifications on X: "com.apple.showdesktop.awake" toggles
// _NET_SHOWING_DESKTOP; any other fails (status 1).
class X11DockNotifications final : public DockNotifications {
  public:
    explicit X11DockNotifications(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}
    std::optional<int32_t> send(std::string_view name) override;

  private:
    std::shared_ptr<X11Connection> connection_;
};

}  // namespace orvane
