#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/wire/InputEvent.h"
#include "host/seat/IsolatedSeatSurfaceWindow.h"
#include "host/seat/SeatGuestBridgeServer.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// Routes a client's input to the guest. Per event it picks a road: the
// guest agent over the seat bridge when the agent is authenticated on a
// live connection (the event goes unchanged), else events synthesised into
// the guest machine's view in the surface window (US layout only). It keeps
// what it delivered on the synthesised road (pointer, buttons, modifiers,
// keys) so a release can undo it.
//
// Main queue. Keys, text and quick actions run one after another as jobs
// whose pauses are main-queue timer steps holding the bridge weakly, so mouse
// events may pass between two typed keys; releaseAllInputs() raises the key
// generation, which ends every job of an older one at its next check.
class IsolatedSeatInputBridge final : public std::enable_shared_from_this<IsolatedSeatInputBridge> {
  public:
    using SurfaceWindowProvider = std::function<IsolatedSeatSurfaceWindow*()>;
    static constexpr std::chrono::milliseconds keyHold{14};
    static constexpr std::chrono::milliseconds keyGap{12};
    static constexpr double shortcutUpDelaySeconds = 0.008;
    static constexpr double clickUpDelaySeconds = 0.02;

    struct Parts {
        std::shared_ptr<SerialQueue> mainQueue;
        const Clock& clock;  // system uptime stamps the events
        SurfaceWindowProvider surfaceWindowProvider;
        std::weak_ptr<SeatGuestBridgeServer> guestBridge;
    };

    explicit IsolatedSeatInputBridge(Parts parts);

    void inject(const InputEvent& event);
    void releaseAllInputs();

    Point normalizedCursor() const { return normalizedCursor_; }
    uint64_t keyGeneration() const { return keyGeneration_; }

    // The pointer, buttons, keys and event counter as they stand.
    struct DebugState {
        Point normalizedCursor;
        bool leftButtonDown = false;
        bool rightButtonDown = false;
        bool middleButtonDown = false;
        uint64_t activeModifierFlags = 0;
        size_t pressedKeyCount = 0;
        uint64_t keyGeneration = 0;
        int64_t eventCounter = 0;
    };
    DebugState debugState() const {
        return {.normalizedCursor = normalizedCursor_,
                .leftButtonDown = leftButtonDown_,
                .rightButtonDown = rightButtonDown_,
                .middleButtonDown = middleButtonDown_,
                .activeModifierFlags = activeModifierFlags_,
                .pressedKeyCount = pressedKeys_.size(),
                .keyGeneration = keyGeneration_,
                .eventCounter = eventCounter_};
    }

  private:
    // One delivery of a keyboard job: sent even after a release when it is
    // the key-up of a key-down already sent.
    struct Step {
        SeatViewEvent event;
        std::chrono::milliseconds pauseAfter{0};
        bool stampAtSend = false;
        bool completesPrevious = false;
    };
    struct KeyJob {
        uint64_t generation = 0;
        std::function<std::vector<Step>(IsolatedSeatSurfaceWindow& window, double timestamp)> body;
    };

    struct Target {
        IsolatedSeatSurfaceWindow* window = nullptr;
        SeatMachineView* view = nullptr;
    };
    std::optional<Target> target() const;
    Point location(const SeatMachineView& view, Point normalized) const;
    double now() const { return parts_.clock.uptimeSeconds(); }
    void sendMouse(Target target, SeatEventType type, Point at, double timestamp, int64_t clickCount, float pressure);

    void deliverSynthesised(const InputEvent& event);
    void mouseMoveAbs(Target target, double x, double y);
    void mouseMoveRel(Target target, double dx, double dy);
    void mouseButton(Target target, const InputEvent::MouseButton& button);
    void scroll(Target target, const InputEvent::Scroll& scroll);
    void magnify(Target target, double delta);

    void enqueue(std::function<std::vector<Step>(IsolatedSeatSurfaceWindow&, double)> body);
    void runNextJob();
    void deliverStep(std::shared_ptr<std::vector<Step>> steps, size_t index, uint64_t generation);
    std::vector<Step> keyEventSteps(const InputEvent::KeyEvent& key, int64_t windowNumber, double timestamp);
    std::vector<Step> textSteps(const std::string& text, int64_t windowNumber);
    std::vector<Step> quickActionSteps(QuickMacAction action, IsolatedSeatSurfaceWindow& window, double timestamp);

    const Parts parts_;
    Point normalizedCursor_{0.5, 0.5};
    bool leftButtonDown_ = false;
    bool rightButtonDown_ = false;
    bool middleButtonDown_ = false;
    uint64_t activeModifierFlags_ = 0;
    std::set<uint16_t> pressedKeys_;
    uint64_t keyGeneration_ = 0;
    int64_t eventCounter_ = 1;
    std::deque<KeyJob> keyJobs_;
    bool keyJobRunning_ = false;
};

}  // namespace orvane
