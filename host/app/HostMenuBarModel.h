#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app/HostViewModel.h"

namespace orvane {

// The menu-bar item as data: whether a client streams, the one-line status,
// the symbol, and the menu's items for the current model. It subscribes to
// the model's server state once, on the first bind, and holds no reference to
// the model itself. Main queue only.
class HostMenuBarModel : public std::enable_shared_from_this<HostMenuBarModel> {
  public:
    static constexpr std::string_view streamingSymbol = "dot.radiowaves.left.and.right";
    static constexpr std::string_view idleSymbol = "display";

    bool isStreaming() const { return isStreaming_; }
    const std::string& statusSummary() const { return statusSummary_; }
    std::string_view symbolName() const { return isStreaming_ ? streamingSymbol : idleSymbol; }
    bool isBound() const { return isBound_; }
    // Writes to the two published values, for watchers and tests.
    int writes() const { return writes_; }

    // Called with each new status text (the program prints it).
    std::function<void(const std::string& summary)> onStatusSummaryChanged;

    void bind(HostViewModel& model);

  private:
    void apply(const HostServerState& state);

    bool isStreaming_ = false;
    std::string statusSummary_ = "就绪 · 等待连接";
    HostViewModel::Subscription cancellable_;
    bool isBound_ = false;
    std::optional<HostServerState> lastDelivered_;
    int writes_ = 0;
};

// One entry of the pull-down menu.
struct HostMenuItem {
    enum class Action {
        none,
        openDashboard,
        copyAddress,
        toggleServer,
        toggleMouseFence,
        togglePreferNewWindow,
        toggleMuteWhileStreaming,
        toggleNightShiftSync,
        toggleSeatPreview,
        suspendSeat,
        setupOrStartSeat,
        disconnect,
        separator,
        quit,
    };
    Action action = Action::none;
    std::string text{};
    bool enabled = true;
    std::optional<bool> checked{};  // the four switches: their state (the text shows it too)
    friend bool operator==(const HostMenuItem&, const HostMenuItem&) = default;
};

// The items shown for the model's current state, in menu order; items that
// are not shown are absent, not disabled.
std::vector<HostMenuItem> hostMenuItems(const HostViewModel& model);

// What the menu's items do beyond the model, given by the program.
struct HostMenuHooks {
    // After "quit" stopped the server, on the model's action queue: ends the program.
    std::function<void()> terminate{};
    // "打开控制面板", on the main queue: opens the dashboard in the browser.
    std::function<void()> openDashboard{};
};

// Runs an item's action on the model; `quit` stops the server on the model's
// action queue and then calls the terminate hook there.
void performHostMenuItem(HostViewModel& model, HostMenuItem::Action action, const HostMenuHooks& hooks);

}  // namespace orvane
