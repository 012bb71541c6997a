#include "host/input/InputInjector.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "core/common/Check.h"

namespace orvane {

namespace {

// How far ahead of a push the hand-over's slots are asked for: three cache
// lines, a few hundred nanoseconds of pushes.
constexpr size_t slotsAhead = 8;

// Asks for the cache line at `address` in the state a store needs, without
// waiting for it; a hint only, it changes no result. x86's read prefetch
// would leave the line shared with the core that read it last, so that the
// store would still wait.
inline void prefetchForWrite(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address, 1);
#endif
}

}  // namespace

std::shared_ptr<InputInjector> InputInjector::create(Parts parts) {
    auto injector = std::make_shared<InputInjector>(Passkey{}, std::move(parts));
    // The base is private, so the conversion is spelt out here, inside the
    // class, where it is accessible.
    const std::shared_ptr<QuickActionPerformer::Injector> asInjector(
        injector, static_cast<QuickActionPerformer::Injector*>(injector.get()));
    const auto& made = injector->parts_;
    injector->quickActions_ = QuickActionPerformer::create({.runtime = made.runtime,
                                                            .poster = made.poster,
                                                            .workspace = made.workspace,
                                                            .accessibility = made.accessibility,
                                                            .windowCatalog = made.windowCatalog,
                                                            .queue = injector->queue_,
                                                            .rail = made.rail,
                                                            .dock = made.dock,
                                                            .pathExists = made.pathExists},
                                                           injector->finder_, asInjector);
    return injector;
}

InputInjector::InputInjector(Passkey, Parts parts)
    : parts_(std::move(parts)),
      queue_(parts_.runtime.makeQueue("com.vardel.orvane.input.injector")),
      ownPid_(parts_.workspace ? parts_.workspace->ownPid() : 0),
      finder_(parts_.accessibility, parts_.workspace, parts_.windowCatalog, parts_.runtime.mainQueue(), ownPid_),
      manipulator_(LiveWindowManipulator::create({.runtime = parts_.runtime,
                                                  .accessibility = parts_.accessibility,
                                                  .workspace = parts_.workspace,
                                                  .screens = parts_.screens,
                                                  .ownPid = ownPid_},
                                                 finder_)) {
    ORVANE_CHECK(parts_.poster && parts_.windowServer && parts_.workspace && parts_.accessibility &&
                 parts_.windowCatalog)
        << "an input injector needs every part but the cursor";
    activeBounds_ = parts_.windowServer->displayBounds(parts_.windowServer->mainDisplayID()).value_or(Rect{});
}

double InputInjector::now() const { return parts_.runtime.clock().mediaTimeSeconds(); }

double InputInjector::moveStamp() {
    if (movesOnStamp_ == 0) moveStamp_ = now();
    if (++movesOnStamp_ == movesPerClockReading) movesOnStamp_ = 0;
    return moveStamp_;
}

void InputInjector::updateCaptureTarget(CaptureMode mode, Rect bounds, std::optional<uint32_t> windowID) {
    const double stamp = now();
    std::lock_guard guard(lock_);
    captureMode_ = mode;
    activeBounds_ = bounds;
    trackedWindowID_ = windowID;
    lastWindowBoundsRefresh_ = stamp;
    if (storedCursorPoint_ && !bounds.contains(*storedCursorPoint_)) storedCursorPoint_ = bounds.centre();
}

void InputInjector::inject(const InputEvent& event) {
    std::visit(
        [this](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            // Window deltas are summed for the manipulation worker at once,
            // without a queue hop; the gamepad is not the injector's.
            if constexpr (std::is_same_v<Case, InputEvent::WindowResizeDelta>) {
                manipulator_->addResizeDelta(value.dw, value.dh);
            } else if constexpr (std::is_same_v<Case, InputEvent::WindowDragScale>) {
                manipulator_->addDragScale(value.dx, value.dy, value.scale);
            } else if constexpr (std::is_same_v<Case, InputEvent::GamepadState> ||
                                 std::is_same_v<Case, InputEvent::GamepadControl>) {
                return;
            } else if constexpr (std::is_same_v<Case, InputEvent::UnicodeText>) {
                enqueue(Text{}, false, value.text);
            } else {
                enqueue(value, false);
            }
        },
        event.value);
}

void InputInjector::enqueue(Pending item, bool holdStrongly, std::string text) {
    static_assert(sizeof(Pending) <= 24, "a waiting event stays a third of a cache line");
    bool queueDrain = false;
    {
        const auto guard = lockPending();
        if (std::holds_alternative<Text>(item)) pendingTexts_.push_back(std::move(text));
        try {
            pending_.push_back(item);
            // The queue's thread read the slots ahead in an earlier round;
            // asked for early, they are ours by the time a push writes them,
            // and the unlock does not wait for the other core.
            if (pending_.size() + slotsAhead < pending_.capacity()) {
                prefetchForWrite(pending_.data() + pending_.size() + slotsAhead);
            }
        } catch (...) {
            // A text never waits without its place.
            if (std::holds_alternative<Text>(item)) pendingTexts_.pop_back();
            throw;
        }
        queueDrain = !drainQueued_ || holdStrongly;
        drainQueued_ = true;
    }
    if (queueDrain) this->queueDrain(holdStrongly);
}

std::unique_lock<std::mutex> InputInjector::lockPending() {
    constexpr int tries = 100;
    for (int i = 0; i < tries; ++i) {
        if (pendingLock_.try_lock()) return std::unique_lock(pendingLock_, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    return std::unique_lock(pendingLock_);
}

void InputInjector::queueDrain(bool holdStrongly) {
    // An event whose injector is gone when its turn comes is dropped; a
    // release runs even after the owner has let go.
    if (holdStrongly) {
        queue_->async([self = shared_from_this()] { self->drainPending(); });
    } else {
        queue_->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->drainPending();
        });
    }
}

void InputInjector::drainPending() {
    // What callers add while a round is handled is taken by the next round
    // rather than by a new task: a client that keeps sending costs no
    // queue hop, and no wake-up of the queue's thread, per round.
    for (int round = 0;; ++round) {
        {
            const auto guard = lockPending();
            if (pending_.empty()) {
                drainQueued_ = false;
                return;
            }
            if (round < drainRounds) {
                draining_.swap(pending_);
                drainingTexts_.swap(pendingTexts_);
            }
        }
        if (round == drainRounds) {
            // drainQueued_ stays set: this task's successor takes the rest.
            return queueDrain(false);
        }
        {
            std::lock_guard guard(lock_);
            drainSyntheticPointer_ = onSyntheticPointerEvent_;
        }
        movesOnStamp_ = 0;
        size_t nextText = 0;
        for (const auto& item : draining_) handlePending(item, nextText);
        draining_.clear();
        drainingTexts_.clear();
    }
}

void InputInjector::handlePending(const Pending& item, size_t& nextText) {
    if (!std::holds_alternative<InputEvent::MouseMoveAbs>(item)) movesOnStamp_ = 0;
    std::visit(
        [&](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, InputEvent::MouseMoveAbs>) {
                moveAbsolute(value);
            } else if constexpr (std::is_same_v<Case, InputEvent::MouseMoveRel>) {
                moveRelative(value);
            } else if constexpr (std::is_same_v<Case, InputEvent::MouseButton>) {
                button(value);
            } else if constexpr (std::is_same_v<Case, InputEvent::Scroll>) {
                scroll(value);
            } else if constexpr (std::is_same_v<Case, InputEvent::Magnify>) {
                magnify(value.delta);
            } else if constexpr (std::is_same_v<Case, InputEvent::KeyEvent>) {
                key(value);
            } else if constexpr (std::is_same_v<Case, Text>) {
                text(drainingTexts_[nextText++]);
            } else if constexpr (std::is_same_v<Case, InputEvent::QuickAction>) {
                quickActions_->perform(value.action);
                pointerClickCompleted(0, std::nullopt);
            } else {
                releaseHeldInputs();
            }
        },
        item);
}

void InputInjector::releaseAllInputs() {
    endWindowManipulation();
    enqueue(Release{}, true);
}

void InputInjector::releaseHeldInputs() {
    endScrollPhases(true, true);
    scroll_.anchor.reset();
    scroll_.lastEventTime = {};
    const Point point = currentPointer(currentTarget(now()).bounds);
    for (const uint8_t held : pressedButtons_) {
        auto event = SyntheticEvents::mouseButton(held, false, 1, point);
        SyntheticEvents::tag(event, SyntheticEvents::flags(activeModifiers_));
        postPointer(event);
    }
    pressedButtons_.clear();
    for (const uint16_t held : pressedKeys_) {
        auto event = SyntheticEvents::key(held, false);
        if (SyntheticEvents::isModifierKeyCode(held)) event.type = SystemEventType::flagsChanged;
        SyntheticEvents::tag(event, 0);
        post(event);
    }
    pressedKeys_.clear();
    activeModifiers_ = {};
    magnifyAccumulator_ = 0;
    lastCursorMoveTimestamp_ = 0;
}

// ---- window manipulation and closing

WindowManipulationStatus InputInjector::beginWindowManipulation(uint64_t requestID) {
    return manipulator_->begin(
        requestID,
        [this] {
            return finder_.fullScreenCandidate(currentTarget(now()).bounds, [this] { return referencePoint(); });
        },
        [this] { return currentTarget(now()).bounds; });
}

void InputInjector::endWindowManipulation() { manipulator_->end(); }

InputInjector::LiveDebugState InputInjector::liveDebugState() const { return manipulator_->debugState(); }

bool InputInjector::closeTargetWindow(const std::string& bundleID, std::optional<uint32_t> windowID) {
    return quickActions_->closeTargetWindow(bundleID, windowID);
}

void InputInjector::requestAccessibilityPermissionPrompt() { (void)parts_.accessibility->requestTrust(); }

bool InputInjector::hasAccessibilityPermission() const { return parts_.accessibility->isProcessTrusted(); }

void InputInjector::setOnPointerClickCompleted(PointerClickCompleted callback) {
    auto shared = callback ? std::make_shared<const PointerClickCompleted>(std::move(callback)) : nullptr;
    std::lock_guard guard(lock_);
    onPointerClickCompleted_ = std::move(shared);
}

void InputInjector::setOnSyntheticPointerEvent(SyntheticPointerEvent callback) {
    auto shared = callback ? std::make_shared<const SyntheticPointerEvent>(std::move(callback)) : nullptr;
    std::lock_guard guard(lock_);
    onSyntheticPointerEvent_ = std::move(shared);
}

void InputInjector::pointerClickCompleted(uint8_t clickCount, std::optional<Point> point) {
    std::shared_ptr<const PointerClickCompleted> callback;
    {
        std::lock_guard guard(lock_);
        callback = onPointerClickCompleted_;
    }
    if (callback) (*callback)(clickCount, point);
}

void InputInjector::postPointer(const SystemEvent& event) {
    // An event the poster cannot make is skipped with its report.
    if (!parts_.poster->isAvailable()) return;
    notifySyntheticPointer(event.location);
    parts_.poster->post(event);
}

void InputInjector::notifySyntheticPointer(Point location) {
    if (drainSyntheticPointer_) (*drainSyntheticPointer_)(location);
}

void InputInjector::post(const SystemEvent& event) {
    if (parts_.poster->isAvailable()) parts_.poster->post(event);
}

InputInjector::DebugState InputInjector::debugState() const {
    return {.pressedButtons = pressedButtons_,
            .pressedKeys = pressedKeys_,
            .activeModifiers = activeModifiers_,
            .storedCursorPoint = storedPoint(),
            .magnifyAccumulator = magnifyAccumulator_,
            .scroll = scroll_};
}

}  // namespace orvane
