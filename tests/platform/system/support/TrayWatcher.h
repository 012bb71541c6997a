#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/SessionBus.h"

namespace orvane::testing {

// One menu entry as a tray host reads it.
struct ShownMenuItem {
    int32_t id = 0;
    std::string type{"standard"};
    std::string label{};
    bool enabled = true;
    std::string toggleType{};
    std::optional<int32_t> toggleState{};
    std::vector<std::string> shortcut{};  // the first combination
    friend bool operator==(const ShownMenuItem&, const ShownMenuItem&) = default;
};

struct ShownMenu {
    uint32_t revision = 0;
    std::vector<ShownMenuItem> items{};
};

// A tray host of our own on a test bus: it owns the watcher name, takes
// registrations, reads an item's properties and menu and clicks its entries.
// Everything runs on the test's thread; pumpUntil() serves the bus.
class TrayWatcher {
  public:
    explicit TrayWatcher(const std::string& address) {
        int result = 0;
        bus_ = openSessionBus(address, &result);
        if (!bus_) return;
        ok_ = sd_bus_add_object_vtable(bus_, &object_, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                       vtable, this) >= 0 &&
              sd_bus_add_match(bus_, &match_, "type='signal',interface='com.canonical.dbusmenu'", onMenuSignal, this) >=
                  0 &&
              sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) >= 0;
    }
    ~TrayWatcher() {
        sd_bus_slot_unref(match_);
        sd_bus_slot_unref(object_);
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    TrayWatcher(const TrayWatcher&) = delete;
    TrayWatcher& operator=(const TrayWatcher&) = delete;

    bool ok() const { return ok_; }

    // Serves the bus until `condition` holds or `limit` passed.
    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (sd_bus_process(bus_, nullptr) > 0) continue;
            (void)sd_bus_wait(bus_, 10'000);
        }
        return true;
    }

    std::string itemProperty(const std::string& service, const char* name) {
        char* value = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        std::string text = "<error>";
        if (sd_bus_get_property_string(bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", name,
                                       &error, &value) >= 0) {
            text = value;
        }
        std::free(value);
        sd_bus_error_free(&error);
        return text;
    }

    // The item's Menu, an object path.
    std::string itemMenu(const std::string& service) {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const char* path = nullptr;
        std::string text = "<error>";
        if (sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu",
                                &error, &reply, "o") >= 0 &&
            sd_bus_message_read(reply, "o", &path) >= 0) {
            text = path;
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return text;
    }

    uint32_t menuVersion(const std::string& service) {
        uint32_t version = 0;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        (void)sd_bus_get_property_trivial(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Version",
                                          &error, 'u', &version);
        sd_bus_error_free(&error);
        return version;
    }

    // GetLayout of the whole menu; none when the call fails.
    std::optional<ShownMenu> layout(const std::string& service) {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        std::optional<ShownMenu> menu;
        if (sd_bus_call_method(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &error, &reply,
                               "iias", 0, -1, 0) >= 0) {
            menu.emplace();
            if (!readLayout(reply, *menu)) menu.reset();
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return menu;
    }

    // Event(id, "clicked"); the bus error's name when the call fails.
    std::optional<std::string> click(const std::string& service, int32_t id) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        std::optional<std::string> failure;
        if (sd_bus_call_method(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &error, nullptr,
                               "isvu", id, "clicked", "i", 0, 0u) < 0) {
            failure = error.name ? error.name : "failed";
        }
        sd_bus_error_free(&error);
        return failure;
    }

    std::vector<std::string> registered;  // the service each registration named
    int layoutUpdates = 0;
    int propertyUpdates = 0;

  private:
    static bool readLayout(sd_bus_message* reply, ShownMenu& menu) {
        if (sd_bus_message_read(reply, "u", &menu.revision) < 0) return false;
        if (sd_bus_message_enter_container(reply, 'r', "ia{sv}av") < 0) return false;
        if (sd_bus_message_skip(reply, "ia{sv}") < 0) return false;
        if (sd_bus_message_enter_container(reply, 'a', "v") < 0) return false;
        int entered = 0;
        while ((entered = sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)")) > 0) {
            ShownMenuItem item;
            if (sd_bus_message_enter_container(reply, 'r', "ia{sv}av") < 0) return false;
            if (sd_bus_message_read(reply, "i", &item.id) < 0 || !readProperties(reply, item)) return false;
            if (sd_bus_message_skip(reply, "av") < 0) return false;
            if (sd_bus_message_exit_container(reply) < 0 || sd_bus_message_exit_container(reply) < 0) return false;
            menu.items.push_back(item);
        }
        return entered == 0;
    }

    static bool readProperties(sd_bus_message* reply, ShownMenuItem& item) {
        if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return false;
        int entered = 0;
        while ((entered = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
            const char* key = nullptr;
            char type = 0;
            const char* contents = nullptr;
            if (sd_bus_message_read(reply, "s", &key) < 0) return false;
            if (sd_bus_message_peek_type(reply, &type, &contents) < 0 ||
                sd_bus_message_enter_container(reply, 'v', contents) < 0) {
                return false;
            }
            const std::string name(key);
            const std::string signature(contents);
            if (signature == "s") {
                const char* text = nullptr;
                if (sd_bus_message_read(reply, "s", &text) < 0) return false;
                if (name == "type") item.type = text;
                if (name == "label") item.label = text;
                if (name == "toggle-type") item.toggleType = text;
            } else if (signature == "b") {
                int flag = 0;
                if (sd_bus_message_read(reply, "b", &flag) < 0) return false;
                if (name == "enabled") item.enabled = flag != 0;
            } else if (signature == "i") {
                int32_t number = 0;
                if (sd_bus_message_read(reply, "i", &number) < 0) return false;
                if (name == "toggle-state") item.toggleState = number;
            } else if (signature == "aas" && name == "shortcut") {
                if (sd_bus_message_enter_container(reply, 'a', "as") <= 0) return false;
                char** keys = nullptr;
                if (sd_bus_message_read_strv(reply, &keys) < 0) return false;
                for (char** key = keys; key && *key; ++key) {
                    item.shortcut.emplace_back(*key);
                    std::free(*key);
                }
                std::free(keys);
                if (sd_bus_message_skip(reply, "as") < 0 || sd_bus_message_exit_container(reply) < 0) return false;
            } else if (sd_bus_message_skip(reply, contents) < 0) {
                return false;
            }
            if (sd_bus_message_exit_container(reply) < 0 || sd_bus_message_exit_container(reply) < 0) return false;
        }
        return entered == 0 && sd_bus_message_exit_container(reply) >= 0;
    }

    static int onRegister(sd_bus_message* message, void* userdata, sd_bus_error*) {
        const char* service = nullptr;
        if (sd_bus_message_read(message, "s", &service) < 0) return -EINVAL;
        static_cast<TrayWatcher*>(userdata)->registered.emplace_back(service);
        return sd_bus_reply_method_return(message, "");
    }

    static int onMenuSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<TrayWatcher*>(userdata);
        const std::string member = sd_bus_message_get_member(message);
        if (member == "LayoutUpdated") ++self->layoutUpdates;
        if (member == "ItemsPropertiesUpdated") ++self->propertyUpdates;
        return 0;
    }

    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegister, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    sd_bus_slot* object_ = nullptr;
    sd_bus_slot* match_ = nullptr;
    bool ok_ = false;
};

}  // namespace orvane::testing
