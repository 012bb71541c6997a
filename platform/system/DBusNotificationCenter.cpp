#include "platform/system/DBusNotificationCenter.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/system/SessionBus.h"

namespace orvane {

namespace {

constexpr uint64_t busWaitUs = 100'000;
// Unique connection names are never reused on a bus, so what the daemon said
// about one stays true; the cache only bounds the round trips.
constexpr size_t maxCachedSenders = 256;
// Signals waiting for their handlers between two passes over the bus.
constexpr size_t maxPendingSignals = 1024;

struct Credentials {
    bool verified = false;
    pid_t pid = 0;
    uid_t uid = 0;
};

// "a.b.c.name" → interface "a.b.c", member "name"; the name was validated.
std::pair<std::string, std::string> splitName(const std::string& name) {
    const size_t dot = name.rfind('.');
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

struct DBusNotificationCenter::Bus {
    sd_bus* receiving = nullptr;
    sd_bus* sending = nullptr;
    std::mutex receivingMutex;  // the receiving connection: the serve loop and match changes
    std::mutex sendingMutex;
    std::map<std::string, std::pair<sd_bus_slot*, size_t>> matches;  // name → slot, observers
    std::unordered_map<std::string, Credentials> senders;
    std::deque<DistributedNotification> pending;
    DebugState debug;

    ~Bus() {
        for (auto& [name, match] : matches) sd_bus_slot_unref(match.first);
        if (receiving) sd_bus_flush_close_unref(receiving);
        if (sending) sd_bus_flush_close_unref(sending);
    }

    // What the bus daemon knows of the sending connection.
    Credentials credentialsOf(const char* sender) {
        if (!sender) return {};
        if (auto found = senders.find(sender); found != senders.end()) return found->second;
        Credentials credentials;
        sd_bus_creds* creds = nullptr;
        if (sd_bus_get_name_creds(receiving, sender, SD_BUS_CREDS_PID | SD_BUS_CREDS_UID | SD_BUS_CREDS_EUID, &creds) >=
            0) {
            uid_t uid = 0;
            const bool haveUid = sd_bus_creds_get_euid(creds, &uid) >= 0 || sd_bus_creds_get_uid(creds, &uid) >= 0;
            credentials.verified = haveUid && sd_bus_creds_get_pid(creds, &credentials.pid) >= 0 && credentials.pid > 0;
            credentials.uid = uid;
        }
        sd_bus_creds_unref(creds);
        if (senders.size() >= maxCachedSenders) senders.clear();
        senders.emplace(sender, credentials);
        return credentials;
    }

    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* bus = static_cast<Bus*>(userdata);
        const char* interface = sd_bus_message_get_interface(message);
        const char* member = sd_bus_message_get_member(message);
        if (!interface || !member) return 0;
        const Credentials sender = bus->credentialsOf(sd_bus_message_get_sender(message));
        if (!sender.verified) {
            ++bus->debug.droppedUnverified;
            return 0;
        }
        if (sender.uid != ::geteuid()) {
            ++bus->debug.droppedOtherUser;
            return 0;
        }
        if (bus->pending.size() < maxPendingSignals) {
            bus->pending.push_back({fmt::format("{}.{}", interface, member), static_cast<int32_t>(sender.pid)});
        }
        return 0;
    }
};

DBusNotificationCenter::DBusNotificationCenter(Runtime& runtime, Options options)
    : options_(std::move(options)), bus_(std::make_unique<Bus>()) {
    int result = 0;
    bus_->receiving = openSessionBus(options_.busAddress, &result);
    if (bus_->receiving) bus_->sending = openSessionBus(options_.busAddress, &result);
    if (!bus_->receiving || !bus_->sending) {
        log(fmt::format("No session bus: notifications to other apps are off ({})", std::strerror(-result)));
        return;
    }
    connected_ = true;
    thread_ = runtime.startThread("com.vardel.orvane.notifications.dbus", [this] { serve(); });
}

DBusNotificationCenter::~DBusNotificationCenter() {
    stop_ = true;
    if (thread_) thread_->join();
}

void DBusNotificationCenter::log(const std::string& line) const {
    if (options_.onLog) options_.onLog(line);
}

DBusNotificationCenter::DebugState DBusNotificationCenter::debugState() const {
    std::lock_guard lock(bus_->receivingMutex);
    return bus_->debug;
}

int32_t DBusNotificationCenter::processId() const { return static_cast<int32_t>(::getpid()); }

DistributedNotificationCenter::ObserverToken DBusNotificationCenter::addObserver(const std::string& name,
                                                                                 Handler handler) {
    if (!connected_ || !handler || !isValidName(name)) return 0;
    {
        std::lock_guard lock(bus_->receivingMutex);
        auto& match = bus_->matches[name];
        if (!match.first) {
            const auto [interface, member] = splitName(name);
            const std::string rule = fmt::format("type='signal',interface='{}',member='{}'", interface, member);
            if (sd_bus_add_match(bus_->receiving, &match.first, rule.c_str(), &Bus::onSignal, bus_.get()) < 0) {
                bus_->matches.erase(name);
                log(fmt::format("Cannot listen for {} on the session bus", name));
                return 0;
            }
        }
        ++match.second;
    }
    return observers_.add(name, std::move(handler));
}

void DBusNotificationCenter::removeObserver(ObserverToken token) {
    const auto name = observers_.remove(token);
    if (!name) return;
    std::lock_guard lock(bus_->receivingMutex);
    const auto match = bus_->matches.find(*name);
    if (match != bus_->matches.end() && --match->second.second == 0) {
        sd_bus_slot_unref(match->second.first);
        bus_->matches.erase(match);
    }
}

bool DBusNotificationCenter::post(const std::string& name) {
    if (!connected_ || !isValidName(name)) return false;
    const auto [interface, member] = splitName(name);
    std::lock_guard lock(bus_->sendingMutex);
    const int result = sd_bus_emit_signal(bus_->sending, objectPath, interface.c_str(), member.c_str(), "a{sv}", 1,
                                          "senderPID", "i", static_cast<int32_t>(::getpid()));
    return result >= 0 && sd_bus_flush(bus_->sending) >= 0;
}

// The receiving connection is touched only under its mutex; the handlers run
// after it is released, so a handler may add or remove observers.
void DBusNotificationCenter::serve() {
    while (!stop_) {
        int processed = 0;
        {
            std::lock_guard lock(bus_->receivingMutex);
            processed = sd_bus_process(bus_->receiving, nullptr);
        }
        deliverPending();
        if (processed > 0) continue;
        if (processed < 0) {
            log(fmt::format("The session bus went away: notifications from other apps stop ({})",
                            std::strerror(-processed)));
            return;
        }
        (void)sd_bus_wait(bus_->receiving, busWaitUs);
    }
}

void DBusNotificationCenter::deliverPending() {
    std::deque<DistributedNotification> pending;
    {
        std::lock_guard lock(bus_->receivingMutex);
        pending.swap(bus_->pending);
        bus_->debug.delivered += pending.size();
    }
    for (const auto& notification : pending) observers_.deliver(notification);
}

}  // namespace orvane
