#pragma once

#include <chrono>
#include <thread>

namespace orvane::testing {

// Polls `condition` every 10 ms until it holds or `limit` has passed, for
// tests on real sockets and real time; true when it held.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace orvane::testing
