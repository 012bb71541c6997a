#include "host/app/PowerEvents.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstring>

namespace orvane {

namespace {

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* login1Path = "/org/freedesktop/login1";
constexpr const char* login1Manager = "org.freedesktop.login1.Manager";
constexpr uint64_t busWaitUs = 200'000;

}  // namespace

struct PowerEvents::Bus {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    int inhibitor = -1;

    ~Bus() {
        releaseInhibitor();
        if (slot) sd_bus_slot_unref(slot);
        if (bus) sd_bus_flush_close_unref(bus);
    }

    // A "delay" lock: logind waits for it (up to its InhibitDelayMaxSec)
    // before the machine sleeps.
    bool takeInhibitor() {
        if (inhibitor >= 0) return true;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int fd = -1;
        const int result = sd_bus_call_method(bus, login1, login1Path, login1Manager, "Inhibit", &error, &reply, "ssss",
                                              "sleep", "Orvane Host", "Closing client sessions", "delay");
        if (result >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
            inhibitor = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return inhibitor >= 0;
    }

    void releaseInhibitor() {
        if (inhibitor < 0) return;
        ::close(inhibitor);
        inhibitor = -1;
    }
};

PowerEvents::PowerEvents(Runtime& runtime, Handlers handlers)
    : runtime_(runtime), handlers_(std::move(handlers)), bus_(std::make_unique<Bus>()) {
    auto log = [this](const std::string& line) {
        if (handlers_.onLog) handlers_.onLog(line);
    };
    int result = sd_bus_open_system(&bus_->bus);
    if (result < 0) {
        bus_->bus = nullptr;
        log(fmt::format("No system bus: sleep and wake will not reach the service ({})", std::strerror(-result)));
        return;
    }
    result = sd_bus_match_signal(
        bus_->bus, &bus_->slot, login1, login1Path, login1Manager, "PrepareForSleep",
        [](sd_bus_message* message, void* userdata, sd_bus_error*) -> int {
            auto* self = static_cast<PowerEvents*>(userdata);
            int sleeping = 0;
            if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
            if (sleeping) {
                if (self->handlers_.willSleep) self->handlers_.willSleep();
                self->bus_->releaseInhibitor();
            } else {
                self->bus_->takeInhibitor();
                if (self->handlers_.didWake) self->handlers_.didWake();
            }
            return 0;
        },
        this);
    if (result < 0) {
        log(fmt::format("Cannot subscribe to logind's sleep signal: sleep and wake will not reach the service ({})",
                        std::strerror(-result)));
        return;
    }
    if (!bus_->takeInhibitor()) log("logind 未提供休眠延迟锁，休眠前可能来不及关闭会话。");
    watching_ = true;
    thread_ = runtime_.startThread("com.vardel.orvane.app.power", [this] { serve(); });
}

PowerEvents::~PowerEvents() {
    stop_ = true;
    if (thread_) thread_->join();
}

void PowerEvents::serve() {
    while (!stop_) {
        const int processed = sd_bus_process(bus_->bus, nullptr);
        if (processed > 0) continue;
        if (processed < 0) return;
        (void)sd_bus_wait(bus_->bus, busWaitUs);
    }
}

}  // namespace orvane
