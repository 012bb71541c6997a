#include "platform/system/StatusTrayIcon.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/system/SessionBus.h"
#include "platform/system/StatusTrayBus.h"

namespace orvane {

namespace {

constexpr const char* watcherPath = "/StatusNotifierWatcher";
// The longest the loop sleeps without looking at the stop flag.
constexpr int trayMaxPollMs = 100;
// A watcher that takes longer than this to answer a registration counts as
// absent (it is asked again when its name changes hands).
constexpr uint64_t registerTimeoutUs = 5'000'000;

std::atomic<uint32_t> trayInstanceCounter{0};

uint64_t trayMonotonicUs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// How long poll() may sleep before sd-bus has a time-out of its own to run.
int pollTimeoutMs(sd_bus* bus) {
    uint64_t until = 0;
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return trayMaxPollMs;
    const uint64_t now = trayMonotonicUs();
    if (until <= now) return 0;
    return static_cast<int>(std::min<uint64_t>(trayMaxPollMs, (until - now + 999) / 1000));
}

// The icon is a menu: a click opens it, and the other gestures do nothing.
int noAction(sd_bus_message* message, void*, sd_bus_error*) { return sd_bus_reply_method_return(message, ""); }

int itemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* out, void* userdata,
                 sd_bus_error*) {
    const auto& bus = *static_cast<StatusTrayIcon::Bus*>(userdata);
    const auto& look = bus.appearance;
    const std::string_view name(property);
    if (name == "Category") return sd_bus_message_append(out, "s", "ApplicationStatus");
    if (name == "Id") return sd_bus_message_append(out, "s", bus.itemId.c_str());
    if (name == "Title") return sd_bus_message_append(out, "s", look.title.c_str());
    if (name == "Status") return sd_bus_message_append(out, "s", "Active");
    if (name == "WindowId") return sd_bus_message_append(out, "i", 0);
    if (name == "IconName") return sd_bus_message_append(out, "s", look.iconName.c_str());
    if (name == "ToolTip") {
        return sd_bus_message_append(out, "(sa(iiay)ss)", look.iconName.c_str(), 0, look.title.c_str(),
                                     look.statusText.c_str());
    }
    if (name == "ItemIsMenu") return sd_bus_message_append(out, "b", 1);
    if (name == "Menu") return sd_bus_message_append(out, "o", StatusTrayIcon::menuPath);
    if (name.ends_with("Pixmap")) return sd_bus_message_append(out, "a(iiay)", 0);
    return sd_bus_message_append(out, "s", "");  // the overlay, attention and theme names: none
}

int onRegistered(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& bus = *static_cast<StatusTrayIcon::Bus*>(userdata);
    sd_bus_slot_unref(bus.registerCall);
    bus.registerCall = nullptr;
    if (const sd_bus_error* error = sd_bus_message_get_error(message)) {
        bus.setRegistered(false);
        bus.reportNoWatcher(error->message ? error->message : error->name ? error->name : "no answer");
        return 0;
    }
    bus.setRegistered(true);
    return 0;
}

// The watcher's name changed hands: a new watcher knows nothing of us.
int onWatcherOwner(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& bus = *static_cast<StatusTrayIcon::Bus*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    if (std::string_view(name) != StatusTrayIcon::watcherName) return 0;
    if (newOwner && *newOwner) {
        bus.registerWithWatcher();
    } else {
        bus.setRegistered(false);
    }
    return 0;
}

}  // namespace

const sd_bus_vtable StatusTrayIcon::Bus::itemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("Status", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", itemProperty, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", noAction, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", noAction, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", noAction, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", noAction, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

StatusTrayIcon::Bus::~Bus() {
    for (auto* slot : {registerCall, watcherMatch, menuObject, itemObject}) sd_bus_slot_unref(slot);
    if (bus) sd_bus_flush_close_unref(bus);
    if (wakeFd >= 0) ::close(wakeFd);
}

bool StatusTrayIcon::Bus::publish() {
    const std::string rule = fmt::format(
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
        "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='{}'",
        watcherName);
    const char* step = "take the name";
    int result = sd_bus_request_name(bus, owner.busName_.c_str(), 0);
    if (result >= 0) {
        step = "export the icon";
        result = sd_bus_add_object_vtable(bus, &itemObject, itemPath, itemInterface, itemVtable, this);
    }
    if (result >= 0) result = sd_bus_add_object_vtable(bus, &menuObject, menuPath, menuInterface, menuVtable, this);
    if (result >= 0) {
        step = "watch for a tray";
        result = sd_bus_add_match(bus, &watcherMatch, rule.c_str(), onWatcherOwner, this);
    }
    if (result >= 0) return true;
    owner.log(fmt::format("No tray icon: cannot {} on the session bus ({})", step, std::strerror(-result)));
    return false;
}

void StatusTrayIcon::Bus::registerWithWatcher() {
    sd_bus_slot_unref(registerCall);
    registerCall = nullptr;
    sd_bus_message* call = nullptr;
    int result =
        sd_bus_message_new_method_call(bus, &call, watcherName, watcherPath, watcherName, "RegisterStatusNotifierItem");
    // An absent watcher is not to be started on our behalf: the desktop runs one or not.
    if (result >= 0) result = sd_bus_message_set_auto_start(call, 0);
    if (result >= 0) result = sd_bus_message_append(call, "s", owner.busName_.c_str());
    if (result >= 0) result = sd_bus_call_async(bus, &registerCall, call, onRegistered, this, registerTimeoutUs);
    sd_bus_message_unref(call);
    if (result < 0) reportNoWatcher(std::strerror(-result));
}

void StatusTrayIcon::Bus::reportNoWatcher(const std::string& why) {
    if (reportedNoWatcher) return;
    reportedNoWatcher = true;
    owner.log(fmt::format("No tray icon: nothing shows tray icons on the session bus ({} is not there: {})",
                          watcherName, why));
}

void StatusTrayIcon::Bus::setRegistered(bool registered) {
    std::lock_guard lock(debugMutex);
    debug.registered = registered;
    if (registered) ++debug.registrations;
}

void StatusTrayIcon::Bus::refuseCaller() {
    std::lock_guard lock(debugMutex);
    ++debug.refusedCallers;
}

void StatusTrayIcon::Bus::apply(TrayAppearance newAppearance, std::vector<TrayMenuItem> newItems) {
    if (newAppearance != appearance) {
        const bool title = newAppearance.title != appearance.title;
        const bool icon = newAppearance.iconName != appearance.iconName;
        appearance = std::move(newAppearance);
        if (title) (void)sd_bus_emit_signal(bus, itemPath, itemInterface, "NewTitle", "");
        if (icon) (void)sd_bus_emit_signal(bus, itemPath, itemInterface, "NewIcon", "");
        (void)sd_bus_emit_signal(bus, itemPath, itemInterface, "NewToolTip", "");
        // Hosts that watch properties rather than the item's own signals.
        (void)sd_bus_emit_properties_changed(bus, itemPath, itemInterface, "Title", "IconName", "ToolTip", nullptr);
    }
    if (newItems != items) {
        auto before = std::move(items);
        items = std::move(newItems);
        ++revision;
        {
            std::lock_guard lock(debugMutex);
            debug.layoutRevision = revision;
        }
        emitMenuChange(before);
    }
}

const TrayMenuItem* StatusTrayIcon::Bus::item(int32_t id) const {
    const auto found = std::find_if(items.begin(), items.end(), [id](const auto& each) { return each.id == id; });
    return found == items.end() ? nullptr : &*found;
}

void StatusTrayIcon::Bus::activate(int32_t id) {
    const auto* clicked = item(id);
    if (!clicked || clicked->separator || !clicked->enabled) return;
    if (owner.options_.onActivate) owner.options_.onActivate(id);
}

// The bus daemon's record of the caller: what the kernel said when it connected.
bool StatusTrayIcon::Bus::callerIsOurs(sd_bus_message* message) {
    sd_bus_creds* creds = nullptr;
    uid_t uid = 0;
    bool ours = false;
    if (sd_bus_query_sender_creds(message, SD_BUS_CREDS_EUID | SD_BUS_CREDS_UID, &creds) >= 0) {
        ours =
            (sd_bus_creds_get_euid(creds, &uid) >= 0 || sd_bus_creds_get_uid(creds, &uid) >= 0) && uid == ::geteuid();
    }
    sd_bus_creds_unref(creds);
    if (!ours) refuseCaller();
    return ours;
}

StatusTrayIcon::StatusTrayIcon(Runtime& runtime, Options options, TrayAppearance appearance,
                               std::vector<TrayMenuItem> items)
    : options_(std::move(options)),
      busName_(fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++trayInstanceCounter)),
      bus_(std::make_unique<Bus>(*this)) {
    bus_->appearance = std::move(appearance);
    bus_->items = std::move(items);
    bus_->debug.layoutRevision = bus_->revision;
    int result = 0;
    bus_->bus = openSessionBus(options_.busAddress, &result);
    if (!bus_->bus) {
        log(fmt::format("No tray icon: no session bus ({})", std::strerror(-result)));
        return;
    }
    bus_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (bus_->wakeFd < 0) {
        log(fmt::format("No tray icon: no wake-up descriptor ({})", std::strerror(errno)));
        return;
    }
    connected_ = true;
    thread_ = runtime.startThread("com.vardel.orvane.tray.dbus", [this] { serve(); });
}

StatusTrayIcon::~StatusTrayIcon() {
    stop_ = true;
    wake();
    if (thread_) thread_->join();
}

void StatusTrayIcon::log(const std::string& line) const {
    if (options_.onLog) options_.onLog(line);
}

StatusTrayIcon::DebugState StatusTrayIcon::debugState() const {
    std::lock_guard lock(bus_->debugMutex);
    return bus_->debug;
}

void StatusTrayIcon::update(TrayAppearance appearance, std::vector<TrayMenuItem> items) {
    if (!connected_) return;
    {
        std::lock_guard lock(pendingMutex_);
        pending_.emplace(std::move(appearance), std::move(items));
    }
    wake();
}

void StatusTrayIcon::wake() {
    if (bus_->wakeFd < 0) return;
    const uint64_t one = 1;
    (void)!::write(bus_->wakeFd, &one, sizeof one);
}

void StatusTrayIcon::serve() {
    if (!bus_->publish()) return;
    bus_->registerWithWatcher();
    sd_bus* bus = bus_->bus;
    while (!stop_) {
        std::optional<std::pair<TrayAppearance, std::vector<TrayMenuItem>>> pending;
        {
            std::lock_guard lock(pendingMutex_);
            pending.swap(pending_);
        }
        if (pending) bus_->apply(std::move(pending->first), std::move(pending->second));
        const int processed = sd_bus_process(bus, nullptr);
        if (processed > 0) continue;
        if (processed < 0) {
            log(fmt::format("The tray icon's session bus went away: the icon is gone ({})", std::strerror(-processed)));
            return;
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                         {bus_->wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, pollTimeoutMs(bus)) > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count = 0;
            (void)!::read(bus_->wakeFd, &count, sizeof count);
        }
    }
}

}  // namespace orvane
