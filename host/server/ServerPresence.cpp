#include "host/server/ServerPresence.h"

#include <string>
#include <string_view>
#include <utility>

namespace orvane {

namespace {

constexpr ProcessActivity::Options latencyActivityOptions{.userInitiatedAllowingIdleSystemSleep = true,
                                                          .latencyCritical = true};
constexpr std::string_view latencyActivityReason = "Orvane ultra-low-latency 120Hz remote display streaming";

}  // namespace

ServerPresence::ServerPresence(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

void ServerPresence::clientPresent(const HostServerState& state) {
    holdLatencyActivity();
    dependencies_.nightShiftFilter->setPollingActive(true);
    report(state);
}

void ServerPresence::clientAbsent(const HostServerState& state) {
    endLatencyActivity();
    dependencies_.nightShiftFilter->setPollingActive(false);
    report(state);
}

void ServerPresence::report(const HostServerState& state) {
    {
        std::lock_guard guard(lock_);
        if (lastReported_ == state) return;
        lastReported_ = state;
    }
    if (dependencies_.report) dependencies_.report(state);
}

bool ServerPresence::latencyActivityHeld() const {
    std::lock_guard guard(lock_);
    return latencyActivity_.has_value();
}

void ServerPresence::holdLatencyActivity() {
    std::lock_guard guard(lock_);
    if (latencyActivity_) return;
    latencyActivity_ = dependencies_.processActivity->begin(latencyActivityOptions, std::string(latencyActivityReason));
}

void ServerPresence::endLatencyActivity() {
    std::optional<ProcessActivity::Token> held;
    {
        std::lock_guard guard(lock_);
        held = std::exchange(latencyActivity_, std::nullopt);
    }
    if (held) dependencies_.processActivity->end(*held);
}

}  // namespace orvane
