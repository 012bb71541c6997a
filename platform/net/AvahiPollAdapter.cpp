#include "platform/net/AvahiPollAdapter.h"

#include <avahi-common/timeval.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "core/common/Check.h"

using orvane::AvahiPollAdapter;

namespace {

struct WatchState {
    WatchState(AvahiPollAdapter& adapter, int duplicate) : descriptor(adapter.strand(), duplicate) {}

    asio::posix::stream_descriptor descriptor;
    int fd = -1;  // the descriptor Avahi knows
    AvahiWatchEvent wanted{};
    AvahiWatchEvent last{};
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    AvahiWatch* owner = nullptr;
    bool alive = true;
    bool readArmed = false;
    bool writeArmed = false;
};

struct TimeoutState {
    explicit TimeoutState(AvahiPollAdapter& adapter) : timer(adapter.strand()) {}

    asio::steady_timer timer;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    AvahiTimeout* owner = nullptr;
    bool alive = true;
};

void arm(const std::shared_ptr<WatchState>& state);

void fire(const std::shared_ptr<WatchState>& state, bool read, AvahiWatchEvent event) {
    (read ? state->readArmed : state->writeArmed) = false;
    if (!state->alive || (state->wanted & (read ? AVAHI_WATCH_IN : AVAHI_WATCH_OUT)) == 0) return;
    state->last = event;
    state->callback(state->owner, state->fd, event, state->userdata);
    if (state->alive) arm(state);
}

// Asio's reactor is edge-triggered, and Avahi's D-Bus reader may leave data
// behind: so readiness is checked with poll() before every wait, which turns
// the edge into the level Avahi expects.
void armOne(const std::shared_ptr<WatchState>& state, bool read) {
    bool& armed = read ? state->readArmed : state->writeArmed;
    if (armed) return;
    armed = true;
    pollfd probe{state->descriptor.native_handle(), static_cast<short>(read ? POLLIN : POLLOUT), 0};
    if (::poll(&probe, 1, 0) > 0) {
        AvahiWatchEvent event = read ? AVAHI_WATCH_IN : AVAHI_WATCH_OUT;
        if ((probe.revents & POLLERR) != 0) event = AVAHI_WATCH_ERR;
        if ((probe.revents & POLLHUP) != 0 && (probe.revents & POLLIN) == 0) event = AVAHI_WATCH_HUP;
        asio::post(state->descriptor.get_executor(), [state, read, event] { fire(state, read, event); });
        return;
    }
    const auto kind = read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write;
    state->descriptor.async_wait(kind, [state, read](std::error_code error) {
        if (error == asio::error::operation_aborted) {
            (read ? state->readArmed : state->writeArmed) = false;
            return;
        }
        fire(state, read, error ? AVAHI_WATCH_ERR : (read ? AVAHI_WATCH_IN : AVAHI_WATCH_OUT));
    });
}

void arm(const std::shared_ptr<WatchState>& state) {
    if ((state->wanted & AVAHI_WATCH_IN) != 0) armOne(state, true);
    if ((state->wanted & AVAHI_WATCH_OUT) != 0) armOne(state, false);
}

void schedule(const std::shared_ptr<TimeoutState>& state, const timeval* when) {
    state->timer.cancel();
    if (when == nullptr) return;
    // Avahi gives an absolute time of day; avahi_age() is how far in the past
    // it lies, so its negation is the delay.
    const AvahiUsec delayUs = -avahi_age(when);
    state->timer.expires_after(std::chrono::microseconds(delayUs > 0 ? delayUs : 0));
    state->timer.async_wait([state](std::error_code error) {
        if (error || !state->alive) return;
        state->callback(state->owner, state->userdata);
    });
}

}  // namespace

struct AvahiWatch {
    std::shared_ptr<WatchState> state;
};

struct AvahiTimeout {
    std::shared_ptr<TimeoutState> state;
};

namespace {

AvahiPollAdapter& adapterOf(const AvahiPoll* api) { return *static_cast<AvahiPollAdapter*>(api->userdata); }

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* userdata) {
    const int duplicate = ::dup(fd);
    if (duplicate < 0) return nullptr;
    auto* watch = new AvahiWatch{std::make_shared<WatchState>(adapterOf(api), duplicate)};
    auto& state = *watch->state;
    state.fd = fd;
    state.wanted = event;
    state.callback = callback;
    state.userdata = userdata;
    state.owner = watch;
    arm(watch->state);
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
    watch->state->wanted = event;
    arm(watch->state);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) { return watch->state->last; }

void watchFree(AvahiWatch* watch) {
    watch->state->alive = false;
    std::error_code ignored;
    watch->state->descriptor.close(ignored);
    delete watch;
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const timeval* when, AvahiTimeoutCallback callback, void* userdata) {
    auto* timeout = new AvahiTimeout{std::make_shared<TimeoutState>(adapterOf(api))};
    timeout->state->callback = callback;
    timeout->state->userdata = userdata;
    timeout->state->owner = timeout;
    schedule(timeout->state, when);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const timeval* when) { schedule(timeout->state, when); }

void timeoutFree(AvahiTimeout* timeout) {
    timeout->state->alive = false;
    timeout->state->timer.cancel();
    delete timeout;
}

}  // namespace

namespace orvane {

AvahiPollAdapter::AvahiPollAdapter(asio::strand<asio::io_context::executor_type> strand) : strand_(std::move(strand)) {
    api_.userdata = this;
    api_.watch_new = watchNew;
    api_.watch_update = watchUpdate;
    api_.watch_get_events = watchGetEvents;
    api_.watch_free = watchFree;
    api_.timeout_new = timeoutNew;
    api_.timeout_update = timeoutUpdate;
    api_.timeout_free = timeoutFree;
}

}  // namespace orvane
