#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app/HostMenuBarModel.h"
#include "host/app/HostViewModel.h"
#include "platform/system/StatusTrayIcon.h"

namespace orvane {

// The menu-bar model shown as the desktop's tray icon: the icon follows the
// menu-bar model (its symbol and its one-line status), the menu is
// hostMenuItems() of the host model, and a clicked entry runs
// performHostMenuItem() on the main queue. It binds the menu-bar model itself
// (a repeated bind does nothing), so the icon shows the server state whether
// or not a dashboard page was ever opened.
//
// It listens to the model's changes on the main queue and hands only a
// changed icon or menu to the tray, whose bus work runs on its own thread.
// Made, used and destroyed on the main queue.
class HostTrayIcon : public std::enable_shared_from_this<HostTrayIcon> {
  public:
    struct Options {
        Runtime& runtime;  // the model's: clicks are acted on on its main queue
        // Where the tray's bus thread runs: real waits (a ThreadRuntime).
        Runtime& busRuntime;
        std::string busAddress{};  // empty: the session bus of the user
        // After "quit" stopped the server: ends the program.
        std::function<void()> terminate{};
        // "打开控制面板": opens the dashboard in the browser.
        std::function<void()> openDashboard{};
        // The one line on a missing bus or tray, from any thread.
        std::function<void(const std::string& line)> onLog{};
    };

    static constexpr std::string_view title = "Orvane Host";
    // Freedesktop icon names for the two symbols of the menu-bar model.
    static constexpr std::string_view streamingIcon = "network-transmit-receive";
    static constexpr std::string_view idleIcon = "video-display";

    static std::shared_ptr<HostTrayIcon> start(std::shared_ptr<HostViewModel> model,
                                               std::shared_ptr<HostMenuBarModel> menuBar, Options options);
    ~HostTrayIcon();

    HostTrayIcon(const HostTrayIcon&) = delete;
    HostTrayIcon& operator=(const HostTrayIcon&) = delete;

    const StatusTrayIcon& icon() const { return *icon_; }

    // The tray's view of the model: one entry per shown item, its id fixed by
    // its action so that a click finds its item across menu changes.
    static int32_t itemID(HostMenuItem::Action action);
    static std::vector<TrayMenuItem> trayItems(const std::vector<HostMenuItem>& items);
    static TrayAppearance appearance(const HostMenuBarModel& menuBar);

    struct Passkey {};
    HostTrayIcon(Passkey, std::shared_ptr<HostViewModel> model, std::shared_ptr<HostMenuBarModel> menuBar,
                 HostMenuHooks hooks);

  private:
    void refresh();
    void activate(int32_t id);

    const std::weak_ptr<HostViewModel> model_;
    const std::shared_ptr<HostMenuBarModel> menuBar_;
    const HostMenuHooks hooks_;
    std::unique_ptr<StatusTrayIcon> icon_;
    std::optional<std::pair<TrayAppearance, std::vector<TrayMenuItem>>> shown_;
    HostViewModel::Subscription changes_;
    HostViewModel::Subscription serverState_;
};

}  // namespace orvane
