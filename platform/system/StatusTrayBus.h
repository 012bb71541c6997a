#pragma once

// The tray icon's bus side, shared by its two objects: the item
// (StatusTrayIcon.cpp) and its menu (StatusTrayMenu.cpp). Only the tray
// thread touches it, apart from the debug record under its mutex.

#include <systemd/sd-bus.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/system/StatusTrayIcon.h"

namespace orvane {

struct StatusTrayIcon::Bus {
    static constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
    static constexpr const char* menuInterface = "com.canonical.dbusmenu";

    StatusTrayIcon& owner;
    const std::string itemId;
    sd_bus* bus = nullptr;
    sd_bus_slot* itemObject = nullptr;
    sd_bus_slot* menuObject = nullptr;
    sd_bus_slot* watcherMatch = nullptr;
    sd_bus_slot* registerCall = nullptr;
    int wakeFd = -1;

    // What the objects show now; changed only between two passes over the bus.
    TrayAppearance appearance{};
    std::vector<TrayMenuItem> items{};
    uint32_t revision = 1;
    bool reportedNoWatcher = false;

    mutable std::mutex debugMutex;
    DebugState debug{};

    explicit Bus(StatusTrayIcon& owner) : owner(owner), itemId(owner.options_.id) {}
    ~Bus();

    // The name, both objects and the watcher match; false (and one line) if
    // any of them cannot be had.
    bool publish();
    void registerWithWatcher();
    void reportNoWatcher(const std::string& why);
    void setRegistered(bool registered);
    void refuseCaller();

    // Makes the objects show the new state and tells the host what changed.
    void apply(TrayAppearance newAppearance, std::vector<TrayMenuItem> newItems);
    void emitMenuChange(const std::vector<TrayMenuItem>& before);

    const TrayMenuItem* item(int32_t id) const;
    // A click, already checked to come from our own user.
    void activate(int32_t id);
    bool callerIsOurs(sd_bus_message* message);

    static const sd_bus_vtable itemVtable[];
    static const sd_bus_vtable menuVtable[];
};

}  // namespace orvane
