#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/seat/IsolatedSeatInputBridge.h"
#include "tests/host/seat/support/SeatTestBench.h"

namespace orvane::testing {

// One step of a test: an input event for the bridge, or none for a release
// of everything, and the time that passes after it.
struct InputStep {
    std::optional<InputEvent> event;
    std::chrono::milliseconds then{0};
};

// A surface window (1210 × 834 points) with a fake machine attached, its
// view's events described, and the input bridge over it.
struct SeatInputBench : SeatTestBench {
    SeatInputBench() {
        onMain([this] {
            window = std::make_unique<IsolatedSeatSurfaceWindow>(
                IsolatedSeatSurfaceWindow::Parts{.appWindows = desktop.appWindows, .screens = screens},
                Size{2420, 1668}, 2);
            window->attach(std::make_shared<FakeGuestMachine>(runtime.clock()));
            window->vmView().onEvent = [this](const SeatViewEvent& event) { seen.push_back(describe(event, base)); };
            input = std::make_shared<IsolatedSeatInputBridge>(
                IsolatedSeatInputBridge::Parts{.mainQueue = runtime.mainQueue(),
                                               .clock = runtime.clock(),
                                               .surfaceWindowProvider = [this] { return window.get(); },
                                               .guestBridge = bridge});
            base = runtime.clock().uptimeSeconds();
        });
    }
    void inject(const InputEvent& event) {
        onMain([this, event] { input->inject(event); });
    }
    void run(const std::vector<InputStep>& steps) {
        for (const auto& step : steps) {
            if (step.event) {
                inject(*step.event);
            } else {
                onMain([this] { input->releaseAllInputs(); });
            }
            advance(step.then);
        }
    }

    std::unique_ptr<IsolatedSeatSurfaceWindow> window;
    std::shared_ptr<IsolatedSeatInputBridge> input;
    std::vector<std::string> seen;
    double base = 0;
};

}  // namespace orvane::testing
