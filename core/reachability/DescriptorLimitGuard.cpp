#include "core/reachability/DescriptorLimitGuard.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane {

namespace {

struct Shared {
    std::mutex lock;
    int holders = 0;
    // Set while a raise of ours is in force: what we found and what we set.
    std::optional<rlim_t> foundSoft;
    rlim_t raisedTo = 0;
};

Shared& shared() {
    static Shared state;
    return state;
}

}  // namespace

DescriptorLimitGuard::DescriptorLimitGuard(rlim_t wanted) {
    Shared& state = shared();
    std::lock_guard guard(state.lock);
    if (state.holders++ > 0) return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t target = std::min(limit.rlim_max, wanted);
    if (limit.rlim_cur >= target) return;
    const rlim_t found = limit.rlim_cur;
    limit.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    state.foundSoft = found;
    state.raisedTo = target;
}

DescriptorLimitGuard::~DescriptorLimitGuard() {
    Shared& state = shared();
    std::lock_guard guard(state.lock);
    if (--state.holders > 0 || !state.foundSoft) return;
    const rlim_t found = *std::exchange(state.foundSoft, std::nullopt);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur != state.raisedTo) return;
    limit.rlim_cur = found;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace orvane
