#include "host/input/InputInjector.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "core/common/Check.h"

namespace orvane {

std::shared_ptr<InputInjector> InputInjector::create(Parts parts) {
    return std::make_shared<InputInjector>(Passkey{}, std::move(parts));
}

InputInjector::InputInjector(Passkey, Parts parts)
    : parts_(std::move(parts)),
      queue_(parts_.runtime.makeQueue("com.vardel.orvane.input.injector")),
      // The worker waits, boundedly, for the main queue when the window is the host's own.
      winResizeQueue_(parts_.runtime.makeBlockingQueue("com.vardel.orvane.input.winresize")),
      ownPid_(parts_.workspace ? parts_.workspace->ownPid() : 0) {
    ORVANE_CHECK(parts_.poster && parts_.windowServer && parts_.workspace && parts_.accessibility &&
                 parts_.windowCatalog)
        << "an input injector needs every part but the cursor";
    activeBounds_ = parts_.windowServer->displayBounds(parts_.windowServer->mainDisplayID()).value_or(Rect{});
}

double InputInjector::now() const { return parts_.runtime.clock().mediaTimeSeconds(); }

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
    const auto& value = event.value;
    // Window deltas are summed for the manipulation worker at once, without
    // a queue hop; the gamepad is not the injector's.
    if (const auto* resize = std::get_if<InputEvent::WindowResizeDelta>(&value)) {
        return enqueueWindowResizeDelta(resize->dw, resize->dh);
    }
    if (const auto* drag = std::get_if<InputEvent::WindowDragScale>(&value)) {
        return enqueueWindowDragScale(drag->dx, drag->dy, drag->scale);
    }
    if (std::holds_alternative<InputEvent::GamepadState>(value) ||
        std::holds_alternative<InputEvent::GamepadControl>(value)) {
        return;
    }
    enqueue(event, false);
}

void InputInjector::enqueue(Pending item, bool holdStrongly) {
    bool queueDrain = false;
    {
        std::lock_guard guard(pendingLock_);
        pending_.push_back(std::move(item));
        queueDrain = !drainQueued_ || holdStrongly;
        drainQueued_ = true;
    }
    if (!queueDrain) return;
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
    {
        std::lock_guard guard(pendingLock_);
        draining_.swap(pending_);
        drainQueued_ = false;
    }
    {
        std::lock_guard guard(lock_);
        drainSyntheticPointer_ = onSyntheticPointerEvent_;
    }
    for (const auto& item : draining_) {
        if (const auto* event = std::get_if<InputEvent>(&item)) {
            handleInputEvent(*event);
        } else {
            releaseHeldInputs();
        }
    }
    draining_.clear();
}

void InputInjector::handleInputEvent(const InputEvent& event) {
    std::visit(
        [this](const auto& value) {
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
            } else if constexpr (std::is_same_v<Case, InputEvent::UnicodeText>) {
                text(value.text);
            } else if constexpr (std::is_same_v<Case, InputEvent::QuickAction>) {
                performQuickAction(value.action);
                pointerClickCompleted(0, std::nullopt);
            }
        },
        event.value);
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
