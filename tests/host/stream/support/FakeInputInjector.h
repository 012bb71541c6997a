#pragma once

// The input injector of a session, recording what it is asked.

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/api/InputInjectorInterface.h"
#include "tests/host/server/support/EventLog.h"

namespace orvane::testing {

class FakeInputInjector final : public InputInjectorInterface {
  public:
    explicit FakeInputInjector(EventLog& log) : log_(log) {}
    void inject(const InputEvent& event) override {
        std::lock_guard guard(mutex_);
        injected.push_back(event);
    }
    void releaseAllInputs() override { log_.add("injector.releaseAll"); }
    WindowManipulationStatus beginWindowManipulation(uint64_t requestID) override {
        log_.add(fmt::format("injector.beginManipulation({})", requestID));
        return {.requestID = requestID, .ok = true, .canMove = true};
    }
    void endWindowManipulation() override { log_.add("injector.endManipulation"); }
    bool closeTargetWindow(const std::string& bundleID, std::optional<uint32_t> windowID) override {
        log_.add(fmt::format("injector.closeWindow({}, {})", bundleID, windowID.value_or(0)));
        return true;
    }
    void requestAccessibilityPermissionPrompt() override { log_.add("injector.accessibilityPrompt"); }
    void updateCaptureTarget(CaptureMode mode, Rect bounds, std::optional<uint32_t>) override {
        log_.add(fmt::format("injector.captureTarget({}, {}x{})", toString(mode), bounds.width, bounds.height));
    }
    std::vector<InputEvent> events() const {
        std::lock_guard guard(mutex_);
        return injected;
    }

  private:
    EventLog& log_;
    mutable std::mutex mutex_;
    std::vector<InputEvent> injected;
};

}  // namespace orvane::testing
