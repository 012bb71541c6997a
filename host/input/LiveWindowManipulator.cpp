#include "host/input/LiveWindowManipulator.h"

#include <cmath>
#include <utility>

#include "platform/desktop/AccessibilityFrame.h"
#include "platform/runtime/WaitableValue.h"

namespace orvane {

namespace {

namespace ax = accessibility;
using ResizePolicy = LiveResizePolicy;

}  // namespace

std::shared_ptr<LiveWindowManipulator> LiveWindowManipulator::create(Parts parts, TargetWindowFinder finder) {
    return std::make_shared<LiveWindowManipulator>(Passkey{}, std::move(parts), std::move(finder));
}

LiveWindowManipulator::LiveWindowManipulator(Passkey, Parts parts, TargetWindowFinder finder)
    : parts_(std::move(parts)),
      finder_(std::move(finder)),
      queue_(parts_.runtime.makeBlockingQueue("com.vardel.orvane.input.winresize")) {}

// ---- the session ---------------------------------------------------------------------------------

std::optional<AccessibilityElement> LiveWindowManipulator::closeSessionLocked() {
    std::optional<AccessibilityElement> restore;
    if (live_.savedEnhancedUI) restore = live_.app;
    ++live_.sessionID;
    live_.element.reset();
    live_.app.reset();
    live_.savedEnhancedUI = false;
    live_.canMove = false;
    live_.canResize = false;
    live_.pending = {};
    live_.moveCarry = {};
    return restore;
}

void LiveWindowManipulator::restoreEnhancedUserInterface(std::optional<AccessibilityElement> app) {
    if (!app) return;
    // Behind any worker that is queued or running: it finishes its loop first.
    queue_->async([accessibility = parts_.accessibility, app = *app] {
        (void)accessibility->setAttributeValue(app, ax::enhancedUserInterfaceAttribute, true);
    });
}

void LiveWindowManipulator::end() {
    std::optional<AccessibilityElement> restore;
    {
        std::lock_guard guard(lock_);
        restore = closeSessionLocked();
    }
    restoreEnhancedUserInterface(restore);
}

WindowManipulationStatus LiveWindowManipulator::refuse(uint64_t requestID, std::string_view error,
                                                       std::optional<AccessibilityElement> restore) {
    restoreEnhancedUserInterface(restore);
    return {.requestID = requestID, .error = std::string(error)};
}

std::optional<AccessibilityElement> LiveWindowManipulator::switchEnhancedUIOff(
    int32_t pid, std::optional<AccessibilityElement>& oldApp) {
    if (pid == parts_.ownPid) {
        restoreEnhancedUserInterface(std::exchange(oldApp, std::nullopt));
        return std::nullopt;
    }
    // A begin on the same app keeps the interface off without a restore in between.
    if (oldApp && oldApp->pid == pid) return std::exchange(oldApp, std::nullopt);
    restoreEnhancedUserInterface(std::exchange(oldApp, std::nullopt));
    const auto app = parts_.accessibility->applicationElement(pid);
    if (finder_.boolAttribute(app, ax::enhancedUserInterfaceAttribute) != true) return std::nullopt;
    (void)parts_.accessibility->setAttributeValue(app, ax::enhancedUserInterfaceAttribute, false);
    return app;
}

std::optional<Rect> LiveWindowManipulator::screenVisibleFrame(const Rect& window, std::chrono::milliseconds timeout) {
    if (!parts_.screens) return std::nullopt;
    auto main = parts_.runtime.mainQueue();
    if (main->isCurrent()) return ResizePolicy::screenVisibleFrame(parts_.screens->screens(), window);
    auto answer = std::make_shared<WaitableValue<std::optional<Rect>>>(parts_.runtime);
    main->async([answer, screens = parts_.screens, window] {
        answer->deliver(ResizePolicy::screenVisibleFrame(screens->screens(), window));
    });
    // A late answer counts as none.
    return answer->waitFor(timeout).value_or(std::nullopt);
}

WindowManipulationStatus LiveWindowManipulator::begin(uint64_t requestID, const FindTarget& findTarget,
                                                      const CaptureBounds& captureBounds) {
    std::optional<AccessibilityElement> oldApp;
    uint64_t ownSession = 0;
    {
        std::lock_guard guard(lock_);
        oldApp = closeSessionLocked();
        ownSession = live_.sessionID;
    }
    if (!parts_.accessibility->isProcessTrusted()) {
        return refuse(requestID, WindowManipulationStatus::errorAxNotTrusted, oldApp);
    }
    const auto target = findTarget();
    if (!target) return refuse(requestID, WindowManipulationStatus::errorNoWindow, oldApp);
    auto& accessibility = *parts_.accessibility;
    std::optional<std::string> appName;
    if (auto app = parts_.workspace->runningApplication(target->pid)) appName = app->localizedName;
    accessibility.setMessagingTimeout(target->element, TargetWindowFinder::windowMessagingTimeout);
    const Rect capture = captureBounds();
    const Rect firstFrame = axElementFrame(accessibility, target->element).value_or(capture);
    const Rect visible =
        screenVisibleFrame(firstFrame, visibleFrameWait).value_or(ResizePolicy::fallbackVisibleFrame(capture));
    WindowManipulationStatus status{
        .requestID = requestID, .screenWidth = visible.width, .screenHeight = visible.height, .appName = appName};
    if (finder_.boolAttribute(target->element, ax::fullScreenAttribute) == true) {
        restoreEnhancedUserInterface(oldApp);
        const Rect frame = axElementFrame(accessibility, target->element).value_or(capture);
        status.isFullScreen = true;
        status.width = frame.width;
        status.height = frame.height;
        status.error = std::string(WindowManipulationStatus::errorFullScreen);
        return status;
    }
    const auto frame = axElementFrame(accessibility, target->element);
    if (!frame) return refuse(requestID, WindowManipulationStatus::errorNoWindow, oldApp);
    status.width = frame->width;
    status.height = frame->height;
    status.canMove = accessibility.isAttributeSettable(target->element, ax::positionAttribute).value_or(false);
    if (!accessibility.isAttributeSettable(target->element, ax::sizeAttribute).value_or(false)) {
        restoreEnhancedUserInterface(oldApp);
        status.error = std::string(WindowManipulationStatus::errorFixed);
        return status;
    }
    const auto switched = switchEnhancedUIOff(target->pid, oldApp);
    {
        std::lock_guard guard(lock_);
        // An end (or another begin) that came while this one was asking
        // the window wins: this begin opens nothing.
        if (live_.sessionID == ownSession) {
            ++live_.sessionID;
            live_.element = target->element;
            live_.app = switched;
            live_.savedEnhancedUI = switched.has_value();
            live_.isSelf = target->pid == parts_.ownPid;
            live_.rect = *frame;
            live_.visibleFrame = visible;
            live_.canMove = status.canMove;
            live_.canResize = true;
            live_.pending = {};
            status.ok = true;
            status.canResize = true;
            return status;
        }
    }
    return refuse(requestID, WindowManipulationStatus::errorNoWindow, switched);
}

// ---- the deltas ----------------------------------------------------------------------------------

void LiveWindowManipulator::addResizeDelta(double dw, double dh) {
    if (!std::isfinite(dw) || !std::isfinite(dh)) return;
    bool start = false;
    {
        std::lock_guard guard(lock_);
        if (!live_.element || !live_.canResize) return;
        live_.pending.dw = ResizePolicy::addDelta(live_.pending.dw, dw);
        live_.pending.dh = ResizePolicy::addDelta(live_.pending.dh, dh);
        start = !std::exchange(live_.workerActive, true);
    }
    startWorkerIfIdle(start);
}

void LiveWindowManipulator::addDragScale(double dx, double dy, double scale) {
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(scale) || scale <= 0) return;
    bool start = false;
    {
        std::lock_guard guard(lock_);
        if (!live_.element || !(live_.canMove || live_.canResize)) return;
        if (live_.canMove) {
            live_.pending.moveDX = ResizePolicy::addDelta(live_.pending.moveDX, dx);
            live_.pending.moveDY = ResizePolicy::addDelta(live_.pending.moveDY, dy);
        }
        if (live_.canResize) live_.pending.scale = ResizePolicy::addScale(live_.pending.scale, scale);
        start = !std::exchange(live_.workerActive, true);
    }
    startWorkerIfIdle(start);
}

void LiveWindowManipulator::startWorkerIfIdle(bool start) {
    if (!start) return;
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->runWorker();
    });
}

// ---- the worker ----------------------------------------------------------------------------------

void LiveWindowManipulator::runWorker() {
    while (true) {
        uint64_t session = 0;
        AccessibilityElement window;
        bool isSelf = false, canMove = false;
        Rect rect, visible;
        LiveResizePolicy::Taken taken;
        {
            std::lock_guard guard(lock_);
            const auto found =
                live_.element ? ResizePolicy::take(live_.pending, live_.canMove, live_.canResize) : std::nullopt;
            if (!found) {
                live_.workerActive = false;
                return;
            }
            taken = *found;
            live_.pending = {};
            session = live_.sessionID;
            window = *live_.element;
            isSelf = live_.isSelf;
            rect = live_.rect;
            visible = live_.visibleFrame;
            canMove = live_.canMove;
            if (taken.move) {
                taken.mx += live_.moveCarry.x;
                taken.my += live_.moveCarry.y;
                live_.moveCarry = {};
            }
        }
        const Rect next = ResizePolicy::nextFrame(rect, visible, taken, canMove);
        const Point carry = ResizePolicy::moveRemainder(rect, taken, next);
        if (carry.x != 0 || carry.y != 0) {
            std::lock_guard guard(lock_);
            if (live_.sessionID == session) live_.moveCarry = carry;
        }
        if (next == rect) continue;
        std::optional<Rect> readBack;
        auto main = parts_.runtime.mainQueue();
        if (isSelf && !main->isCurrent()) {
            auto answer = std::make_shared<WaitableValue<std::optional<Rect>>>(parts_.runtime);
            main->async([weak = weak_from_this(), answer, window, canMove, rect, next, visible] {
                auto self = weak.lock();
                answer->deliver(self ? self->applyWindowFrame(window, canMove, rect, next, visible) : std::nullopt);
            });
            readBack = answer->waitFor(ownWindowWriteWait).value_or(std::nullopt);
        } else {
            readBack = applyWindowFrame(window, canMove, rect, next, visible);
        }
        const Rect tracked = ResizePolicy::trustedReadBack(readBack) ? *readBack : next;
        std::lock_guard guard(lock_);
        if (live_.sessionID == session) live_.rect = tracked;
    }
}

std::optional<Rect> LiveWindowManipulator::applyWindowFrame(const AccessibilityElement& window, bool canMove,
                                                            const Rect& from, const Rect& to,
                                                            const Rect& visibleFrame) {
    auto& accessibility = *parts_.accessibility;
    const auto writePosition = [&] {
        (void)accessibility.setAttributeValue(window, ax::positionAttribute, to.origin());
    };
    const auto writeSize = [&] { (void)accessibility.setAttributeValue(window, ax::sizeAttribute, to.size()); };
    switch (ResizePolicy::writeOrder(from, to, visibleFrame, canMove)) {
        case ResizePolicy::Writes::none: return from;
        case ResizePolicy::Writes::position: writePosition(); break;
        case ResizePolicy::Writes::size: writeSize(); break;
        case ResizePolicy::Writes::positionThenSize:
            writePosition();
            writeSize();
            break;
        case ResizePolicy::Writes::sizeThenPosition:
            writeSize();
            writePosition();
            break;
    }
    return axElementFrame(accessibility, window);
}

LiveWindowManipulator::DebugState LiveWindowManipulator::debugState() const {
    std::lock_guard guard(lock_);
    return {.sessionID = live_.sessionID,
            .open = live_.element.has_value(),
            .savedEnhancedUI = live_.savedEnhancedUI,
            .workerActive = live_.workerActive,
            .rect = live_.rect,
            .visibleFrame = live_.visibleFrame,
            .pending = live_.pending};
}

}  // namespace orvane
