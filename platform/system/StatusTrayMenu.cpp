// The tray icon's menu as com.canonical.dbusmenu (version 3): a root (id 0)
// whose children are the flat list of items. Every reply is built from the
// items we hold, so its size is bounded by our menu whatever the caller asks
// (a GetGroupProperties naming one id a million times gets it once).

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/system/StatusTrayBus.h"

namespace orvane {

namespace {

using Bus = StatusTrayIcon::Bus;
using Value = std::variant<std::string, bool, int32_t, std::vector<std::string>>;
using Properties = std::vector<std::pair<const char*, Value>>;

// Events of one EventGroup call that are acted on; the rest are ignored.
constexpr size_t maxGroupEvents = 64;

// In a menu label "_" marks the access key; ours have none, so a literal
// underscore (a device name may hold one) is doubled.
std::string escapedLabel(std::string_view label) {
    std::string escaped;
    escaped.reserve(label.size());
    for (const char c : label) {
        escaped += c;
        if (c == '_') escaped += '_';
    }
    return escaped;
}

Properties propertiesOf(const TrayMenuItem& item) {
    if (item.separator) return {{"type", std::string("separator")}, {"visible", true}};
    Properties properties{{"type", std::string("standard")},
                          {"label", escapedLabel(item.label)},
                          {"enabled", item.enabled},
                          {"visible", true}};
    if (item.checked) {
        properties.emplace_back("toggle-type", std::string("checkmark"));
        properties.emplace_back("toggle-state", int32_t{*item.checked ? 1 : 0});
    }
    if (!item.shortcut.empty()) properties.emplace_back("shortcut", item.shortcut);
    return properties;
}

const Properties& rootProperties() {
    static const Properties root{{"children-display", std::string("submenu")}};
    return root;
}

int appendValue(sd_bus_message* out, const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return sd_bus_message_append(out, "v", "s", text->c_str());
    if (const auto* flag = std::get_if<bool>(&value)) return sd_bus_message_append(out, "v", "b", *flag ? 1 : 0);
    if (const auto* number = std::get_if<int32_t>(&value)) return sd_bus_message_append(out, "v", "i", *number);
    // A shortcut: one combination of keys.
    const auto& keys = std::get<std::vector<std::string>>(value);
    int result = sd_bus_message_open_container(out, 'v', "aas");
    if (result >= 0) result = sd_bus_message_open_container(out, 'a', "as");
    if (result >= 0) result = sd_bus_message_open_container(out, 'a', "s");
    for (size_t i = 0; i < keys.size() && result >= 0; ++i) result = sd_bus_message_append(out, "s", keys[i].c_str());
    for (int level = 0; level < 3 && result >= 0; ++level) result = sd_bus_message_close_container(out);
    return result;
}

// a{sv}, keeping only the names asked for (none named: all).
int appendProperties(sd_bus_message* out, const Properties& properties, const std::vector<std::string>& names) {
    int result = sd_bus_message_open_container(out, 'a', "{sv}");
    for (const auto& [name, value] : properties) {
        if (result < 0) break;
        if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
        result = sd_bus_message_open_container(out, 'e', "sv");
        if (result >= 0) result = sd_bus_message_append(out, "s", name);
        if (result >= 0) result = appendValue(out, value);
        if (result >= 0) result = sd_bus_message_close_container(out);
    }
    return result < 0 ? result : sd_bus_message_close_container(out);
}

// (ia{sv}av): one node, with the items as its children when it is the root.
int appendNode(sd_bus_message* out, const Bus& bus, int32_t id, bool withChildren,
               const std::vector<std::string>& names) {
    const TrayMenuItem* item = id == 0 ? nullptr : bus.item(id);
    int result = sd_bus_message_open_container(out, 'r', "ia{sv}av");
    if (result >= 0) result = sd_bus_message_append(out, "i", id);
    if (result >= 0) result = appendProperties(out, item ? propertiesOf(*item) : rootProperties(), names);
    if (result >= 0) result = sd_bus_message_open_container(out, 'a', "v");
    for (size_t i = 0; withChildren && !item && i < bus.items.size() && result >= 0; ++i) {
        result = sd_bus_message_open_container(out, 'v', "(ia{sv}av)");
        if (result >= 0) result = appendNode(out, bus, bus.items[i].id, false, names);
        if (result >= 0) result = sd_bus_message_close_container(out);
    }
    if (result >= 0) result = sd_bus_message_close_container(out);
    return result < 0 ? result : sd_bus_message_close_container(out);
}

bool knownID(const Bus& bus, int32_t id) { return id == 0 || bus.item(id) != nullptr; }

int unknownID(sd_bus_error* error, int32_t id) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "No menu item %d", static_cast<int>(id));
}

int sendReply(sd_bus_message* out, int result) {
    if (result >= 0) result = sd_bus_send(nullptr, out, nullptr);
    sd_bus_message_unref(out);
    return result;
}

std::vector<std::string> takeNames(char** names) {
    std::vector<std::string> taken;
    for (char** name = names; name && *name; ++name) {
        taken.emplace_back(*name);
        std::free(*name);
    }
    std::free(names);
    return taken;
}

int getLayout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const auto& bus = *static_cast<Bus*>(userdata);
    int32_t parent = 0;
    int32_t depth = 0;
    char** names = nullptr;
    int result = sd_bus_message_read(call, "ii", &parent, &depth);
    if (result >= 0) result = sd_bus_message_read_strv(call, &names);
    if (result < 0) return result;
    const auto wanted = takeNames(names);
    if (!knownID(bus, parent)) return unknownID(error, parent);
    sd_bus_message* out = nullptr;
    result = sd_bus_message_new_method_return(call, &out);
    if (result >= 0) result = sd_bus_message_append(out, "u", bus.revision);
    if (result >= 0) result = appendNode(out, bus, parent, depth != 0, wanted);
    return sendReply(out, result);
}

int getGroupProperties(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const auto& bus = *static_cast<Bus*>(userdata);
    const void* ids = nullptr;
    size_t size = 0;
    char** names = nullptr;
    int result = sd_bus_message_read_array(call, 'i', &ids, &size);
    if (result >= 0) result = sd_bus_message_read_strv(call, &names);
    if (result < 0) return result;
    const auto wanted = takeNames(names);
    const auto* first = static_cast<const int32_t*>(ids);
    const std::set<int32_t> asked(first, first + size / sizeof(int32_t));
    sd_bus_message* out = nullptr;
    result = sd_bus_message_new_method_return(call, &out);
    if (result >= 0) result = sd_bus_message_open_container(out, 'a', "(ia{sv})");
    for (size_t i = 0; i < bus.items.size() && result >= 0; ++i) {
        const auto& item = bus.items[i];
        if (!asked.contains(item.id)) continue;
        result = sd_bus_message_open_container(out, 'r', "ia{sv}");
        if (result >= 0) result = sd_bus_message_append(out, "i", item.id);
        if (result >= 0) result = appendProperties(out, propertiesOf(item), wanted);
        if (result >= 0) result = sd_bus_message_close_container(out);
    }
    if (result >= 0) result = sd_bus_message_close_container(out);
    return sendReply(out, result);
}

int getProperty(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const auto& bus = *static_cast<Bus*>(userdata);
    int32_t id = 0;
    const char* name = nullptr;
    if (const int result = sd_bus_message_read(call, "is", &id, &name); result < 0) return result;
    if (!knownID(bus, id)) return unknownID(error, id);
    const auto* item = bus.item(id);
    for (const auto& [key, value] : item ? propertiesOf(*item) : rootProperties()) {
        if (std::string_view(key) != name) continue;
        sd_bus_message* out = nullptr;
        int result = sd_bus_message_new_method_return(call, &out);
        if (result >= 0) result = appendValue(out, value);
        return sendReply(out, result);
    }
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "No property %s", name);
}

int event(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto& bus = *static_cast<Bus*>(userdata);
    int32_t id = 0;
    const char* kind = nullptr;
    if (const int result = sd_bus_message_read(call, "is", &id, &kind); result < 0) return result;
    if (!knownID(bus, id)) return unknownID(error, id);
    if (std::string_view(kind) == "clicked") {
        if (!bus.callerIsOurs(call)) return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Not our user");
        bus.activate(id);
    }
    return sd_bus_reply_method_return(call, "");
}

int eventGroup(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto& bus = *static_cast<Bus*>(userdata);
    std::vector<int32_t> clicked;
    std::vector<int32_t> unknown;
    int result = sd_bus_message_enter_container(call, 'a', "(isvu)");
    while (result >= 0 && (result = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
        int32_t id = 0;
        const char* kind = nullptr;
        result = sd_bus_message_read(call, "is", &id, &kind);
        if (result >= 0) result = sd_bus_message_skip(call, "vu");
        if (result >= 0) result = sd_bus_message_exit_container(call);
        if (result < 0) break;
        if (!knownID(bus, id)) {
            if (unknown.size() < maxGroupEvents) unknown.push_back(id);
        } else if (std::string_view(kind) == "clicked" && clicked.size() < maxGroupEvents) {
            clicked.push_back(id);
        }
    }
    if (result < 0) return result;
    if (!clicked.empty() && !bus.callerIsOurs(call)) {
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Not our user");
    }
    for (const int32_t id : clicked) bus.activate(id);
    sd_bus_message* out = nullptr;
    result = sd_bus_message_new_method_return(call, &out);
    if (result >= 0) result = sd_bus_message_append_array(out, 'i', unknown.data(), unknown.size() * sizeof(int32_t));
    return sendReply(out, result);
}

// The menu is always current: nothing to refresh before it shows.
int aboutToShow(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    const auto& bus = *static_cast<Bus*>(userdata);
    int32_t id = 0;
    if (const int result = sd_bus_message_read(call, "i", &id); result < 0) return result;
    if (!knownID(bus, id)) return unknownID(error, id);
    return sd_bus_reply_method_return(call, "b", 0);
}

int aboutToShowGroup(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const auto& bus = *static_cast<Bus*>(userdata);
    const void* ids = nullptr;
    size_t size = 0;
    if (const int result = sd_bus_message_read_array(call, 'i', &ids, &size); result < 0) return result;
    const auto* first = static_cast<const int32_t*>(ids);
    std::vector<int32_t> unknown;
    for (size_t i = 0; i < size / sizeof(int32_t) && unknown.size() < maxGroupEvents; ++i) {
        if (!knownID(bus, first[i])) unknown.push_back(first[i]);
    }
    sd_bus_message* out = nullptr;
    int result = sd_bus_message_new_method_return(call, &out);
    if (result >= 0) result = sd_bus_message_append(out, "ai", 0);
    if (result >= 0) result = sd_bus_message_append_array(out, 'i', unknown.data(), unknown.size() * sizeof(int32_t));
    return sendReply(out, result);
}

int menuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* out, void*, sd_bus_error*) {
    const std::string_view name(property);
    if (name == "Version") return sd_bus_message_append(out, "u", 3u);
    if (name == "TextDirection") return sd_bus_message_append(out, "s", "ltr");
    if (name == "Status") return sd_bus_message_append(out, "s", "normal");
    return sd_bus_message_append(out, "as", 0);  // IconThemePath: none
}

}  // namespace

const sd_bus_vtable StatusTrayIcon::Bus::menuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", getLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", getGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", getProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", eventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", aboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", aboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// Same items in the same order: the changed ones' properties, then the new
// revision; otherwise only the new revision, and the host reads the layout again.
void StatusTrayIcon::Bus::emitMenuChange(const std::vector<TrayMenuItem>& before) {
    const bool sameShape =
        before.size() == items.size() && std::equal(before.begin(), before.end(), items.begin(),
                                                    [](const auto& a, const auto& b) { return a.id == b.id; });
    if (sameShape) {
        sd_bus_message* signal = nullptr;
        int result = sd_bus_message_new_signal(bus, &signal, menuPath, menuInterface, "ItemsPropertiesUpdated");
        if (result >= 0) result = sd_bus_message_open_container(signal, 'a', "(ia{sv})");
        for (size_t i = 0; i < items.size() && result >= 0; ++i) {
            if (items[i] == before[i]) continue;
            result = sd_bus_message_open_container(signal, 'r', "ia{sv}");
            if (result >= 0) result = sd_bus_message_append(signal, "i", items[i].id);
            if (result >= 0) result = appendProperties(signal, propertiesOf(items[i]), {});
            if (result >= 0) result = sd_bus_message_close_container(signal);
        }
        if (result >= 0) result = sd_bus_message_close_container(signal);
        if (result >= 0) result = sd_bus_message_append(signal, "a(ias)", 0);
        if (result >= 0) (void)sd_bus_send(bus, signal, nullptr);
        sd_bus_message_unref(signal);
    }
    (void)sd_bus_emit_signal(bus, menuPath, menuInterface, "LayoutUpdated", "ui", revision, 0);
}

}  // namespace orvane
