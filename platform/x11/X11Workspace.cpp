#include "platform/x11/X11Workspace.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "core/common/TextUtilities.h"
#include "platform/media/AppIconRenderer.h"
#include "platform/x11/X11Properties.h"

namespace orvane {

namespace {

bool processGone(int32_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::optional<RgbaImage> X11Workspace::largestIcon(const std::vector<uint32_t>& items) {
    std::optional<RgbaImage> best;
    size_t at = 0;
    while (at + 2 <= items.size()) {
        const uint32_t width = items[at], height = items[at + 1];
        if (width == 0 || height == 0 || width > X11Workspace::maxIconSide || height > X11Workspace::maxIconSide ||
            items.size() - at - 2 < size_t{width} * height) {
            break;  // a size that does not fit what follows ends the list
        }
        if (!best || width * height > best->width * best->height) {
            RgbaImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
            for (size_t i = 0; i < size_t{width} * height; ++i) {
                const uint32_t argb = items[at + 2 + i];
                const uint32_t alpha = argb >> 24;
                image.pixels[4 * i] = static_cast<uint8_t>(((argb >> 16) & 0xFF) * alpha / 255);
                image.pixels[4 * i + 1] = static_cast<uint8_t>(((argb >> 8) & 0xFF) * alpha / 255);
                image.pixels[4 * i + 2] = static_cast<uint8_t>((argb & 0xFF) * alpha / 255);
                image.pixels[4 * i + 3] = static_cast<uint8_t>(alpha);
            }
            best = std::move(image);
        }
        at += 2 + size_t{width} * height;
    }
    return best;
}

X11Workspace::X11Workspace(Parts parts)
    : connection_(parts.connection),
      bundles_(std::move(parts.bundles)),
      launcher_(std::move(parts.launcher)),
      mainQueue_(std::move(parts.mainQueue)),
      reader_(std::move(parts.connection)) {}

X11Workspace::Seen X11Workspace::look() const {
    Seen seen;
    auto root = reader_.root();
    seen.clients = std::move(root.clients);
    std::vector<xcb_window_t> frontFirst(root.stacking.rbegin(), root.stacking.rend());
    for (auto& facts : reader_.read(frontFirst)) {
        if (!facts.pid) continue;
        if (root.activeWindow == facts.window) seen.activePid = facts.pid;
        seen.owners.emplace(facts.window, *facts.pid);
        seen.frontWindow.try_emplace(*facts.pid, std::move(facts));
    }
    std::lock_guard guard(mutex_);
    for (const auto& [pid, facts] : seen.frontWindow) {
        if (std::find(order_.begin(), order_.end(), pid) == order_.end()) order_.push_back(pid);
    }
    for (const auto pid : order_) {
        if (seen.frontWindow.contains(pid) || launched_.contains(pid)) seen.launchOrder.push_back(pid);
    }
    return seen;
}

RunningApplication X11Workspace::describe(int32_t pid, const Seen& seen, const std::vector<AppBundle>& apps) const {
    RunningApplication app{.pid = pid, .isTerminated = processGone(pid), .isActive = seen.activePid == pid};
    if (const auto window = seen.frontWindow.find(pid); window != seen.frontWindow.end()) {
        const auto& facts = window->second;
        app.localizedName = facts.className;
        const std::string className = facts.className.value_or(""), instanceName = facts.instanceName.value_or("");
        const X11AppIdentity::Window seenWindow{
            .className = className, .instanceName = instanceName, .executable = X11AppIdentity::executableOf(pid)};
        if (auto identity = X11AppIdentity::of(apps, seenWindow)) {
            app.bundleIdentifier = identity->bundleID;
            app.localizedName = identity->name;
            if (identity->bundle) {
                app.bundlePath = identity->bundle->path.string();
                app.categories = identity->bundle->categories;
            }
        }
    }
    return app;
}

std::optional<RunningApplication> X11Workspace::runningApplication(int32_t pid) const {
    const auto seen = look();
    const bool known = seen.frontWindow.contains(pid) || [&] {
        std::lock_guard guard(mutex_);
        return launched_.contains(pid);
    }();
    if (!known) return std::nullopt;
    return describe(pid, seen, bundles_->installedApps());
}

std::vector<RunningApplication> X11Workspace::runningApplications() const {
    const auto seen = look();
    const auto apps = bundles_->installedApps();
    std::vector<RunningApplication> list;
    for (const auto pid : seen.launchOrder) list.push_back(describe(pid, seen, apps));
    return list;
}

std::vector<RunningApplication> X11Workspace::runningApplications(std::string_view bundleIdentifier) const {
    auto list = runningApplications();
    std::erase_if(list, [&](const auto& app) { return app.bundleIdentifier != bundleIdentifier; });
    return list;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() const {
    const auto seen = look();
    if (!seen.activePid) return std::nullopt;
    return describe(*seen.activePid, seen, bundles_->installedApps());
}

int32_t X11Workspace::ownPid() const { return static_cast<int32_t>(::getpid()); }

bool X11Workspace::activate(int32_t pid, ActivationOptions) {
    const auto seen = look();
    const auto window = seen.frontWindow.find(pid);
    if (window == seen.frontWindow.end()) return false;
    // Source 2: a request of a pager or other tool, not of the app.
    connection_->sendRootMessage(window->second.window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0, 0, 0});
    return true;
}

bool X11Workspace::unhide(int32_t pid) {
    const auto app = runningApplication(pid);
    return app && !app->isTerminated;
}

std::optional<std::string> X11Workspace::urlForApplication(std::string_view bundleIdentifier) const {
    const auto bundle = bundles_->bundle(bundleIdentifier);
    if (!bundle) return std::nullopt;
    return bundle->path.string();
}

std::optional<int32_t> X11Workspace::activateRunning(std::string_view bundleIdentifier) {
    const auto seen = look();
    const auto apps = bundles_->installedApps();
    std::set<int32_t> pids;
    for (const auto& [pid, facts] : seen.frontWindow) {
        if (describe(pid, seen, apps).bundleIdentifier == bundleIdentifier) pids.insert(pid);
    }
    for (auto window = seen.clients.rbegin(); window != seen.clients.rend(); ++window) {
        const auto owner = seen.owners.find(*window);
        if (owner == seen.owners.end() || !pids.contains(owner->second)) continue;
        // Source 2: a request of a pager or other tool, not of the app.
        connection_->sendRootMessage(*window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0, 0, 0});
        return owner->second;
    }
    return std::nullopt;
}

void X11Workspace::openApplication(std::string path, OpenConfiguration, std::shared_ptr<SerialQueue> queue,
                                   OpenCompletion completion) {
    std::optional<std::string> bundleID;
    for (const auto& app : bundles_->installedApps()) {
        if (app.path == path) bundleID = app.bundleID;
    }
    if (!bundleID) {
        queue->async([completion = std::move(completion)] { completion(std::unexpected(WorkspaceError::notFound)); });
        return;
    }
    // A running app is brought forward, as opening it again does elsewhere.
    if (const auto pid = activateRunning(*bundleID)) {
        queue->async([completion = std::move(completion), pid = *pid] { completion(pid); });
        return;
    }
    launcher_->openBundle(*bundleID, queue,
                          [weak = weak_from_this(), completion = std::move(completion)](auto launched) {
                              if (!launched) return completion(std::unexpected(WorkspaceError::launchFailed));
                              if (auto self = weak.lock()) {
                                  std::lock_guard guard(self->mutex_);
                                  self->launched_.insert(*launched);
                                  self->order_.push_back(*launched);
                              }
                              completion(*launched);
                          });
}

bool X11Workspace::activateFileViewerSelecting(const std::vector<std::string>&) { return false; }

void X11Workspace::openURL(std::string, std::shared_ptr<SerialQueue> queue, std::function<void(bool)> completion) {
    queue->async([completion = std::move(completion)] { completion(false); });
}

std::shared_ptr<const MultiSizeImage> X11Workspace::iconForApplication(std::string_view bundleIdentifier) const {
    if (const auto bundle = bundles_->bundle(bundleIdentifier)) {
        if (const auto file = bundles_->iconPath(*bundle, AppIconRenderer::catalogIconSide)) {
            if (auto bytes = [&]() -> std::optional<Bytes> {
                    std::ifstream in(*file, std::ios::binary);
                    if (!in) return std::nullopt;
                    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    if (data.size() > AppIconRenderer::maxIconFileBytes) return std::nullopt;
                    return data;
                }()) {
                if (auto image = AppIconRenderer::renderIcon(*bytes, AppIconRenderer::catalogIconSide)) {
                    const double side = image->width;
                    return MultiSizeImage::make({side, side}, {std::move(*image)});
                }
            }
        }
    }
    // The window's own icon, for an app whose entry gives none.
    for (const auto& app : runningApplications(bundleIdentifier)) {
        const auto seen = look();
        const auto window = seen.frontWindow.find(app.pid);
        if (window == seen.frontWindow.end()) continue;
        auto reply = connection_->waitReply<xcb_get_property_reply_t>(x11_property::request(
            connection_->raw(), window->second.window, connection_->atom("_NET_WM_ICON"), maxIconItems));
        const auto items = x11_property::items(reply.get(), XCB_ATOM_CARDINAL);
        if (!items) continue;
        if (auto icon = largestIcon(*items)) {
            const Size size{static_cast<double>(icon->width), static_cast<double>(icon->height)};
            return MultiSizeImage::make(size, {std::move(*icon)});
        }
    }
    return nullptr;
}

std::shared_ptr<const MultiSizeImage> X11Workspace::iconForFile(std::string_view) const { return nullptr; }

Workspace::ObserverToken X11Workspace::addObserver(Observer observer) {
    std::lock_guard guard(mutex_);
    const auto token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void X11Workspace::removeObserver(ObserverToken token) {
    std::lock_guard guard(mutex_);
    observers_.erase(token);
}

void X11Workspace::notify(WorkspaceNotification notification, int32_t pid) {
    mainQueue_->async([weak = weak_from_this(), notification, pid] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<Observer> observers;
        {
            std::lock_guard guard(self->mutex_);
            for (const auto& [token, observer] : self->observers_) observers.push_back(observer);
        }
        for (const auto& observer : observers) observer(notification, pid);
    });
}

void X11Workspace::rootPropertyChanged(xcb_atom_t property) {
    if (property == connection_->atom("_NET_CURRENT_DESKTOP")) {
        const auto desktop = reader_.root().currentDesktop;
        std::unique_lock lock(mutex_);
        const bool changed = desktop != lastDesktop_;
        lastDesktop_ = desktop;
        lock.unlock();
        if (changed) notify(WorkspaceNotification::activeSpaceDidChange, 0);
        return;
    }
    const bool active = property == connection_->atom("_NET_ACTIVE_WINDOW");
    const bool clients = property == connection_->atom("_NET_CLIENT_LIST");
    if (!active && !clients) return;
    const auto seen = look();
    std::set<int32_t> pids;
    for (const auto& [pid, facts] : seen.frontWindow) pids.insert(pid);
    std::vector<std::pair<WorkspaceNotification, int32_t>> notes;
    {
        std::lock_guard guard(mutex_);
        for (const auto pid : pids) {
            if (!lastPids_.contains(pid) && !launched_.contains(pid)) {
                notes.emplace_back(WorkspaceNotification::didLaunchApplication, pid);
            }
        }
        for (const auto pid : lastPids_) {
            // An app is its windows (or our launch): one whose last window
            // went is gone, as is a launch whose process ended.
            if (!pids.contains(pid) && (!launched_.contains(pid) || processGone(pid))) {
                notes.emplace_back(WorkspaceNotification::didTerminateApplication, pid);
            }
        }
        lastPids_ = pids;
        if (seen.activePid && seen.activePid != lastActive_) {
            notes.emplace_back(WorkspaceNotification::didActivateApplication, *seen.activePid);
        }
        lastActive_ = seen.activePid;
    }
    for (const auto& [notification, pid] : notes) notify(notification, pid);
}

std::optional<int32_t> X11DockNotifications::send(std::string_view name) {
    if (name != "com.apple.showdesktop.awake") return 1;
    auto* raw = connection_->raw();
    const xcb_atom_t showing = connection_->atom("_NET_SHOWING_DESKTOP");
    auto reply =
        connection_->waitReply<xcb_get_property_reply_t>(x11_property::request(raw, connection_->root(), showing, 1));
    const bool shown = x11_property::item(reply.get(), XCB_ATOM_CARDINAL).value_or(0) != 0;
    connection_->sendRootMessage(connection_->root(), "_NET_SHOWING_DESKTOP", {shown ? 0u : 1u, 0, 0, 0, 0});
    return 0;
}

}  // namespace orvane
