#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/ScreenList.h"
#include "platform/runtime/Clock.h"
#include "platform/vm/GuestMachineInterface.h"

namespace orvane::testing {

// A guest machine that records what it was asked and answers as scripted.
class FakeGuestMachine final : public GuestMachineInterface {
  public:
    explicit FakeGuestMachine(const Clock& clock) : clock_(clock) {}

    void start(std::function<void(Outcome)> completion) override {
        ++starts;
        if (startFailure) return completion(std::unexpected(*startFailure));
        currentState = State::running;
        completion({});
    }
    State state() const override {
        ++stateReads;
        return currentState;
    }
    std::expected<void, std::string> requestStop() override {
        ++stopRequests;
        if (!acceptsStopRequest) return std::unexpected(std::string("refused"));
        if (stopsOnRequest) currentState = State::stopped;
        return {};
    }
    void stop(std::function<void(std::optional<std::string>)> completion) override {
        forcedStopsAtNs.push_back(clock_.monotonicNs());
        if (survivesForcedStop) return completion(std::string("still running"));
        currentState = State::stopped;
        completion(std::nullopt);
    }
    void saveState(std::function<void(Outcome)> completion) override {
        ++saves;
        if (saveFailure) return completion(std::unexpected(*saveFailure));
        currentState = State::stopped;
        completion({});
    }
    bool hasDisplay() const override { return displayPresent; }
    std::expected<void, std::string> reconfigureDisplay(int64_t pixelWidth, int64_t pixelHeight) override {
        reconfigureRequests.emplace_back(pixelWidth, pixelHeight);
        if (refusalsLeft > 0) {
            --refusalsLeft;
            return std::unexpected(std::string("display busy"));
        }
        return {};
    }
    void setDelegate(Delegate next) override { delegate = std::move(next); }

    const Clock& clock_;
    State currentState = State::running;
    bool acceptsStopRequest = true;
    bool stopsOnRequest = false;
    bool survivesForcedStop = false;
    bool displayPresent = true;
    int refusalsLeft = 0;
    std::optional<std::string> startFailure;
    std::optional<std::string> saveFailure;
    int starts = 0;
    int saves = 0;
    mutable int stateReads = 0;
    int stopRequests = 0;
    std::vector<uint64_t> forcedStopsAtNs;
    std::vector<std::pair<int64_t, int64_t>> reconfigureRequests;
    Delegate delegate;
};

// Screens as a test states them, main first.
struct FixedScreenList final : ScreenList {
    std::vector<ScreenDescription> list;
    std::vector<ScreenDescription> screens() const override { return list; }

    // A main screen of `width` × `height` points at `scale`, all of it visible.
    static std::shared_ptr<FixedScreenList> single(double width, double height, double scale) {
        auto screens = std::make_shared<FixedScreenList>();
        screens->list.push_back({.screenNumber = 1,
                                 .frame = {0, 0, width, height},
                                 .visibleFrame = {0, 0, width, height},
                                 .backingScaleFactor = scale});
        return screens;
    }
};

}  // namespace orvane::testing
