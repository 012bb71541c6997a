#include "host/app/HostTrayIcon.h"

#include <utility>

namespace orvane {

std::shared_ptr<HostTrayIcon> HostTrayIcon::start(std::shared_ptr<HostViewModel> model,
                                                  std::shared_ptr<HostMenuBarModel> menuBar, Options options) {
    menuBar->bind(*model);
    auto tray = std::make_shared<HostTrayIcon>(
        Passkey{}, model, menuBar,
        HostMenuHooks{.terminate = std::move(options.terminate), .openDashboard = std::move(options.openDashboard)});
    // Clicks arrive on the tray's thread and are acted on on the main queue.
    auto mainQueue = options.runtime.mainQueue();
    auto first = std::pair(appearance(*menuBar), trayItems(hostMenuItems(*model)));
    tray->icon_ = std::make_unique<StatusTrayIcon>(
        options.busRuntime,
        StatusTrayIcon::Options{.busAddress = std::move(options.busAddress),
                                .id = "orvane-host",
                                .onActivate =
                                    [weak = tray->weak_from_this(), mainQueue](int32_t id) {
                                        mainQueue->async([weak, id] {
                                            if (auto self = weak.lock()) self->activate(id);
                                        });
                                    },
                                .onLog = std::move(options.onLog)},
        first.first, first.second);
    tray->shown_ = std::move(first);
    // The menu-bar model hears the server state before this subscription
    // does (it subscribed first), so the icon reads its new values.
    tray->serverState_ = model->subscribeServerState([weak = tray->weak_from_this()](const HostServerState&) {
        if (auto self = weak.lock()) self->refresh();
    });
    tray->changes_ = model->subscribeChanges([weak = tray->weak_from_this()] {
        if (auto self = weak.lock()) self->refresh();
    });
    return tray;
}

HostTrayIcon::HostTrayIcon(Passkey, std::shared_ptr<HostViewModel> model, std::shared_ptr<HostMenuBarModel> menuBar,
                           HostMenuHooks hooks)
    : model_(model), menuBar_(std::move(menuBar)), hooks_(std::move(hooks)) {}

HostTrayIcon::~HostTrayIcon() = default;

namespace {

// Command-Q where the menu has a Command key; Control-Q on Linux desktops.
std::vector<std::string> quitShortcut() { return {"Control", "q"}; }

}  // namespace

int32_t HostTrayIcon::itemID(HostMenuItem::Action action) { return static_cast<int32_t>(action) + 1; }

std::vector<TrayMenuItem> HostTrayIcon::trayItems(const std::vector<HostMenuItem>& items) {
    std::vector<TrayMenuItem> shown;
    shown.reserve(items.size());
    for (const auto& item : items) {
        shown.push_back(
            {.id = itemID(item.action),
             .label = item.text,
             .enabled = item.enabled,
             .separator = item.action == HostMenuItem::Action::separator,
             .checked = item.checked,
             .shortcut = item.action == HostMenuItem::Action::quit ? quitShortcut() : std::vector<std::string>{}});
    }
    return shown;
}

TrayAppearance HostTrayIcon::appearance(const HostMenuBarModel& menuBar) {
    return {.title = std::string(title),
            .iconName = std::string(menuBar.isStreaming() ? streamingIcon : idleIcon),
            .statusText = menuBar.statusSummary()};
}

void HostTrayIcon::refresh() {
    auto model = model_.lock();
    if (!model) return;
    auto now = std::pair(appearance(*menuBar_), trayItems(hostMenuItems(*model)));
    if (shown_ == now) return;
    shown_ = now;
    icon_->update(std::move(now.first), std::move(now.second));
}

// The click names the item as it was shown; it acts only if that item is
// still there and enabled now.
void HostTrayIcon::activate(int32_t id) {
    auto model = model_.lock();
    if (!model) return;
    for (const auto& item : hostMenuItems(*model)) {
        if (itemID(item.action) != id) continue;
        if (item.enabled) performHostMenuItem(*model, item.action, hooks_);
        return;
    }
}

}  // namespace orvane
