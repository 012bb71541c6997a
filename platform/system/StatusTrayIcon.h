#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Runtime.h"

namespace orvane {

// One entry of a tray icon's flat menu.
struct TrayMenuItem {
    int32_t id = 0;  // > 0 and unique in the menu; 0 is the menu itself
    std::string label{};
    bool enabled = true;
    bool separator = false;
    std::optional<bool> checked{};  // a check-mark item and its state; none: a plain item
    // The keys that choose the item while the menu is open, e.g. {"Control", "q"}; empty: none.
    std::vector<std::string> shortcut{};
    friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

// What the icon itself shows: its title, a freedesktop icon name, and the
// one-line status its tool tip reads.
struct TrayAppearance {
    std::string title{};
    std::string iconName{};
    std::string statusText{};
    friend bool operator==(const TrayAppearance&, const TrayAppearance&) = default;
};

// An icon in the desktop's system tray, on the user's session bus (or a bus
// at a given address) through sd-bus: the item object at `itemPath`
// (org.kde.StatusNotifierItem) with its menu at `menuPath`
// (com.canonical.dbusmenu), registered with whoever owns
// org.kde.StatusNotifierWatcher. The menu is flat and is the icon's only
// action: a click on the icon opens it.
//
// It decides nothing about the menu's contents; the owner hands the whole
// appearance and menu to update() and hears of clicks through onActivate.
// A click counts only when it comes from a connection of our own user id
// (the bus daemon's record of the caller, not anything the call says), on an
// enabled item; anything else is refused or ignored.
//
// No bus: one line through onLog, no icon. No watcher: one line, no icon
// until a watcher takes the name, then it registers on its own. Either way
// the owner runs on.
//
// All sd-bus work happens on a runtime thread of its own (a ThreadRuntime's:
// it waits on the bus socket for real); update() only hands the new state to
// it, so the caller never waits on the bus.
class StatusTrayIcon {
  public:
    struct Options {
        std::string busAddress{};  // empty: the session bus of the user
        std::string id{};          // the item's stable Id property
        // A click on item `id`, on the tray thread; the receiver posts its
        // work elsewhere and returns.
        std::function<void(int32_t id)> onActivate{};
        // At most one line on a missing bus or watcher, then one more only if
        // the bus goes away while the icon runs; on the calling or tray thread.
        std::function<void(const std::string& line)> onLog{};
    };

    // What the bus side did so far, for tests and diagnostics.
    struct DebugState {
        bool registered = false;  // the watcher took our last registration
        uint32_t layoutRevision = 0;
        uint64_t registrations = 0;
        uint64_t refusedCallers = 0;
    };

    static constexpr const char* itemPath = "/StatusNotifierItem";
    static constexpr const char* menuPath = "/MenuBar";
    static constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";

    StatusTrayIcon(Runtime& runtime, Options options, TrayAppearance appearance, std::vector<TrayMenuItem> items);
    ~StatusTrayIcon();

    StatusTrayIcon(const StatusTrayIcon&) = delete;
    StatusTrayIcon& operator=(const StatusTrayIcon&) = delete;

    bool isConnected() const { return connected_; }
    // The well-known name the item is registered under.
    const std::string& busName() const { return busName_; }
    DebugState debugState() const;

    // Any thread: replaces the appearance and the menu. The tray thread sends
    // what changed (a new revision and LayoutUpdated for the menu; NewTitle,
    // NewIcon and NewToolTip for the appearance).
    void update(TrayAppearance appearance, std::vector<TrayMenuItem> items);

    // The bus side, opaque outside the tray's own sources.
    struct Bus;

  private:
    void serve();
    void wake();
    void log(const std::string& line) const;

    Options options_;
    std::string busName_;
    std::unique_ptr<Bus> bus_;
    bool connected_ = false;
    std::atomic<bool> stop_{false};

    // Handed from update() to the tray thread.
    mutable std::mutex pendingMutex_;
    std::optional<std::pair<TrayAppearance, std::vector<TrayMenuItem>>> pending_;

    std::unique_ptr<RuntimeThread> thread_;
};

}  // namespace orvane
