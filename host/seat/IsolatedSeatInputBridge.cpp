#include "host/seat/IsolatedSeatInputBridge.h"

#include <algorithm>
#include <cmath>

#include "host/seat/SeatKeyboardLayout.h"

namespace orvane {

namespace {

using Type = SeatEventType;
namespace Flags = event_flag;

double clampUnit(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.5; }

uint64_t platformFlags(KeyModifiers modifiers) {
    uint64_t flags = 0;
    if (modifiers.contains(KeyModifiers::shift)) flags |= Flags::shift;
    if (modifiers.contains(KeyModifiers::control)) flags |= Flags::control;
    if (modifiers.contains(KeyModifiers::option)) flags |= Flags::option;
    if (modifiers.contains(KeyModifiers::command)) flags |= Flags::command;
    if (modifiers.contains(KeyModifiers::capsLock)) flags |= Flags::capsLock;
    return flags;
}

bool isModifierKey(uint16_t keyCode) { return keyCode >= 54 && keyCode <= 63; }

int32_t roundedDelta(float delta) {
    const double value = std::isfinite(delta) ? std::clamp(static_cast<double>(delta), -32000.0, 32000.0) : 0.0;
    return static_cast<int32_t>(std::round(value));
}

struct Shortcut {
    uint16_t keyCode;
    uint64_t flags;
    bool shiftedCharacters = false;
};

// The key each quick action presses; notificationCenter and revealDock use the pointer.
std::optional<Shortcut> shortcutFor(QuickMacAction action) {
    constexpr uint64_t cmd = Flags::command, ctrl = Flags::control, shift = Flags::shift, fn = Flags::function;
    switch (action) {
        case QuickMacAction::missionControl: return Shortcut{126, ctrl};
        case QuickMacAction::spotlight: return Shortcut{49, cmd};
        case QuickMacAction::switchApp: return Shortcut{48, cmd};
        case QuickMacAction::copy: return Shortcut{8, cmd};
        case QuickMacAction::paste: return Shortcut{9, cmd};
        case QuickMacAction::undo: return Shortcut{6, cmd};
        case QuickMacAction::redo: return Shortcut{6, cmd | shift, true};
        case QuickMacAction::escape: return Shortcut{53, 0};
        case QuickMacAction::back: return Shortcut{33, cmd};
        case QuickMacAction::forward: return Shortcut{30, cmd};
        case QuickMacAction::screenshot: return Shortcut{21, cmd | shift, true};
        case QuickMacAction::closeWindow: return Shortcut{13, cmd};
        case QuickMacAction::nextTab: return Shortcut{48, ctrl};
        case QuickMacAction::prevTab: return Shortcut{48, ctrl | shift};
        case QuickMacAction::spaceSwitchLeft: return Shortcut{123, ctrl};
        case QuickMacAction::spaceSwitchRight: return Shortcut{124, ctrl};
        case QuickMacAction::showDesktop: return Shortcut{103, 0};
        case QuickMacAction::appExpose: return Shortcut{125, ctrl};
        case QuickMacAction::notificationCenter: return std::nullopt;
        case QuickMacAction::revealDock: return std::nullopt;
        case QuickMacAction::tileWindowLeft: return Shortcut{123, fn | ctrl};
        case QuickMacAction::tileWindowRight: return Shortcut{124, fn | ctrl};
        case QuickMacAction::maximizeWindow: return Shortcut{3, fn | ctrl};
        case QuickMacAction::minimizeWindow: return Shortcut{46, cmd};
        case QuickMacAction::centerWindow: return Shortcut{8, fn | ctrl};
        case QuickMacAction::switchWindowNext: return Shortcut{48, cmd};
        case QuickMacAction::switchWindowPrev: return Shortcut{48, cmd | shift};
        case QuickMacAction::toggleFullScreen: return Shortcut{3, cmd | ctrl};
        case QuickMacAction::exitFullScreen: return Shortcut{3, cmd | ctrl};
    }
    return std::nullopt;
}

SeatKeyEvent keyEvent(Type type, uint16_t keyCode, uint64_t flags, std::string characters, double timestamp,
                      int64_t windowNumber) {
    auto ignoring = SeatKeyboardLayout::lowercased(characters);
    return {.type = type,
            .modifierFlags = flags,
            .timestamp = timestamp,
            .windowNumber = windowNumber,
            .characters = std::move(characters),
            .charactersIgnoringModifiers = std::move(ignoring),
            .keyCode = keyCode};
}

}  // namespace

IsolatedSeatInputBridge::IsolatedSeatInputBridge(Parts parts) : parts_(std::move(parts)) {}

void IsolatedSeatInputBridge::inject(const InputEvent& event) {
    if (auto bridge = parts_.guestBridge.lock(); bridge && bridge->isGuestConnected()) {
        return bridge->sendInput(event);
    }
    deliverSynthesised(event);
}

std::optional<IsolatedSeatInputBridge::Target> IsolatedSeatInputBridge::target() const {
    auto* window = parts_.surfaceWindowProvider ? parts_.surfaceWindowProvider() : nullptr;
    if (!window || !window->vmView().virtualMachine) return std::nullopt;
    return Target{window, &window->vmView()};
}

Point IsolatedSeatInputBridge::location(const SeatMachineView& view, Point normalized) const {
    const Size size = view.boundsSize();
    return view.convertToWindow({size.width * normalized.x, size.height * (1 - normalized.y)});
}

void IsolatedSeatInputBridge::sendMouse(Target target, SeatEventType type, Point at, double timestamp,
                                        int64_t clickCount, float pressure) {
    target.view->deliver(SeatMouseEvent{.type = type,
                                        .location = at,
                                        .modifierFlags = activeModifierFlags_,
                                        .timestamp = timestamp,
                                        .windowNumber = target.window->window().windowNumber(),
                                        .eventNumber = eventCounter_,
                                        .clickCount = clickCount,
                                        .pressure = pressure});
}

void IsolatedSeatInputBridge::deliverSynthesised(const InputEvent& event) {
    if (const auto* key = std::get_if<InputEvent::KeyEvent>(&event.value)) {
        return enqueue([this, key = *key](IsolatedSeatSurfaceWindow& window, double timestamp) {
            return keyEventSteps(key, window.window().windowNumber(), timestamp);
        });
    }
    if (const auto* text = std::get_if<InputEvent::UnicodeText>(&event.value)) {
        return enqueue([this, text = text->text](IsolatedSeatSurfaceWindow& window, double) {
            return textSteps(text, window.window().windowNumber());
        });
    }
    if (const auto* quick = std::get_if<InputEvent::QuickAction>(&event.value)) {
        return enqueue([this, action = quick->action](IsolatedSeatSurfaceWindow& window, double timestamp) {
            return quickActionSteps(action, window, timestamp);
        });
    }
    auto found = target();
    if (!found) return;
    if (const auto* move = std::get_if<InputEvent::MouseMoveAbs>(&event.value))
        return mouseMoveAbs(*found, move->x, move->y);
    if (const auto* move = std::get_if<InputEvent::MouseMoveRel>(&event.value)) {
        return mouseMoveRel(*found, move->dx, move->dy);
    }
    if (const auto* button = std::get_if<InputEvent::MouseButton>(&event.value)) return mouseButton(*found, *button);
    if (const auto* wheel = std::get_if<InputEvent::Scroll>(&event.value)) return scroll(*found, *wheel);
    if (const auto* pinch = std::get_if<InputEvent::Magnify>(&event.value)) return magnify(*found, pinch->delta);
    // Window resizing and dragging and the gamepad have no synthesised form.
}

void IsolatedSeatInputBridge::mouseMoveAbs(Target target, double x, double y) {
    normalizedCursor_ = {clampUnit(x), clampUnit(y)};
    const Point at = location(*target.view, normalizedCursor_);
    ++eventCounter_;
    if (leftButtonDown_) return sendMouse(target, Type::leftMouseDragged, at, now(), 1, 1.0f);
    if (rightButtonDown_) return sendMouse(target, Type::rightMouseDragged, at, now(), 1, 0);
    if (middleButtonDown_) return sendMouse(target, Type::otherMouseDragged, at, now(), 1, 0);
    sendMouse(target, Type::mouseMoved, at, now(), 0, 0);
}

void IsolatedSeatInputBridge::mouseMoveRel(Target target, double dx, double dy) {
    const Size size = target.view->boundsSize();
    const double x = clampUnit(normalizedCursor_.x + dx / std::max(size.width, 1.0));
    const double y = clampUnit(normalizedCursor_.y + dy / std::max(size.height, 1.0));
    mouseMoveAbs(target, x, y);
}

void IsolatedSeatInputBridge::mouseButton(Target target, const InputEvent::MouseButton& button) {
    // A negative coordinate means "where the pointer is".
    if (button.x >= 0 && button.y >= 0) normalizedCursor_ = {clampUnit(button.x), clampUnit(button.y)};
    const Point at = location(*target.view, normalizedCursor_);
    const int64_t clicks = std::max<int64_t>(button.clickCount, 1);
    const double timestamp = now();
    if (button.down) {
        ++eventCounter_;
        sendMouse(target, Type::mouseMoved, at, timestamp, 0, 0);
    }
    Type type;
    if (button.button == 0) {
        leftButtonDown_ = button.down;
        type = button.down ? Type::leftMouseDown : Type::leftMouseUp;
    } else if (button.button == 1) {
        rightButtonDown_ = button.down;
        type = button.down ? Type::rightMouseDown : Type::rightMouseUp;
    } else {
        middleButtonDown_ = button.down;
        type = button.down ? Type::otherMouseDown : Type::otherMouseUp;
    }
    ++eventCounter_;
    sendMouse(target, type, at, timestamp, clicks, button.down ? 1.0f : 0);
}

void IsolatedSeatInputBridge::scroll(Target target, const InputEvent::Scroll& wheel) {
    const bool pointed = std::isfinite(wheel.x) && std::isfinite(wheel.y) && wheel.x >= 0 && wheel.x <= 1 &&
                         wheel.y >= 0 && wheel.y <= 1;
    if (pointed) {
        const double distance = std::hypot(wheel.x - normalizedCursor_.x, wheel.y - normalizedCursor_.y);
        normalizedCursor_ = {wheel.x, wheel.y};
        if (distance > 0.002 || (wheel.phase == 1 && !wheel.isMomentum)) {
            ++eventCounter_;
            sendMouse(target, Type::mouseMoved, location(*target.view, normalizedCursor_), now(), 0, 0);
        }
    }
    const int32_t dx = roundedDelta(wheel.dx);
    const int32_t dy = roundedDelta(wheel.dy);
    const bool phased = wheel.phase == 1 || wheel.phase == 3 || wheel.phase == 4;
    if (!phased && dx == 0 && dy == 0) return;
    SeatScrollEvent event{.wheel1 = dy, .wheel2 = dx};
    if (wheel.isMomentum) {
        event.momentumPhase = wheel.phase == 1 ? 1 : (wheel.phase == 3 || wheel.phase == 4) ? 3 : 2;
    } else {
        switch (wheel.phase) {
            case 1: event.scrollPhase = 1; break;
            case 2: event.scrollPhase = 2; break;
            case 3: event.scrollPhase = 4; break;
            case 4: event.scrollPhase = 8; break;
            default: event.scrollPhase = 0;
        }
    }
    target.view->deliver(event);
}

void IsolatedSeatInputBridge::magnify(Target target, double delta) {
    if (!(std::fabs(delta) > 0.08)) return;
    const uint16_t keyCode = delta > 0 ? 24 : 27;
    const double timestamp = now();
    const int64_t number = target.window->window().windowNumber();
    const auto characters = SeatKeyboardLayout::characters(keyCode, false);
    target.view->deliver(keyEvent(Type::keyDown, keyCode, Flags::command, characters, timestamp, number));
    target.view->deliver(keyEvent(Type::keyUp, keyCode, 0, characters, timestamp + shortcutUpDelaySeconds, number));
}

void IsolatedSeatInputBridge::enqueue(std::function<std::vector<Step>(IsolatedSeatSurfaceWindow&, double)> body) {
    keyJobs_.push_back({.generation = keyGeneration_, .body = std::move(body)});
    runNextJob();
}

void IsolatedSeatInputBridge::runNextJob() {
    while (!keyJobRunning_ && !keyJobs_.empty()) {
        KeyJob job = std::move(keyJobs_.front());
        keyJobs_.pop_front();
        if (job.generation != keyGeneration_) continue;
        auto found = target();
        if (!found) continue;
        found->view->isFirstResponder = true;
        auto steps = std::make_shared<std::vector<Step>>(job.body(*found->window, now()));
        keyJobRunning_ = true;
        deliverStep(std::move(steps), 0, job.generation);
    }
}

void IsolatedSeatInputBridge::deliverStep(std::shared_ptr<std::vector<Step>> steps, size_t index, uint64_t generation) {
    while (true) {
        auto found = target();
        const bool released = generation != keyGeneration_;
        if (index >= steps->size() || !found || (released && !(*steps)[index].completesPrevious)) {
            keyJobRunning_ = false;
            return runNextJob();
        }
        Step& step = (*steps)[index];
        if (step.stampAtSend) {
            if (auto* key = std::get_if<SeatKeyEvent>(&step.event)) key->timestamp = now();
        }
        found->view->deliver(step.event);
        ++index;
        if (step.pauseAfter.count() > 0) {
            parts_.mainQueue->asyncAfter(step.pauseAfter, [weak = weak_from_this(), steps, index, generation] {
                if (auto self = weak.lock()) self->deliverStep(steps, index, generation);
            });
            return;
        }
    }
}

std::vector<IsolatedSeatInputBridge::Step> IsolatedSeatInputBridge::keyEventSteps(const InputEvent::KeyEvent& key,
                                                                                  int64_t windowNumber,
                                                                                  double timestamp) {
    activeModifierFlags_ = platformFlags(key.modifiers);
    if (key.down) {
        pressedKeys_.insert(key.keyCode);
    } else {
        pressedKeys_.erase(key.keyCode);
    }
    if (isModifierKey(key.keyCode)) {
        return {
            {.event = keyEvent(Type::flagsChanged, key.keyCode, activeModifierFlags_, "", timestamp, windowNumber)}};
    }
    const bool shifted = key.modifiers.contains(KeyModifiers::shift);
    return {{.event = keyEvent(key.down ? Type::keyDown : Type::keyUp, key.keyCode, activeModifierFlags_,
                               SeatKeyboardLayout::characters(key.keyCode, shifted), timestamp, windowNumber)}};
}

std::vector<IsolatedSeatInputBridge::Step> IsolatedSeatInputBridge::textSteps(const std::string& text,
                                                                              int64_t windowNumber) {
    std::vector<Step> steps;
    for (const char c : text) {
        // Bytes of 128 and above belong to scalars outside the layout.
        if (static_cast<unsigned char>(c) >= 128) continue;
        const auto stroke = SeatKeyboardLayout::strokeFor(c);
        if (!stroke) continue;
        const auto characters = SeatKeyboardLayout::characters(stroke->keyCode, stroke->shift);
        steps.push_back({.event = keyEvent(Type::keyDown, stroke->keyCode, stroke->shift ? Flags::shift : 0, characters,
                                           0, windowNumber),
                         .pauseAfter = keyHold,
                         .stampAtSend = true});
        steps.push_back({.event = keyEvent(Type::keyUp, stroke->keyCode, 0, characters, 0, windowNumber),
                         .pauseAfter = keyGap,
                         .stampAtSend = true,
                         .completesPrevious = true});
    }
    return steps;
}

std::vector<IsolatedSeatInputBridge::Step> IsolatedSeatInputBridge::quickActionSteps(QuickMacAction action,
                                                                                     IsolatedSeatSurfaceWindow& window,
                                                                                     double timestamp) {
    const int64_t number = window.window().windowNumber();
    const auto& view = window.vmView();
    const Size size = view.boundsSize();
    auto mouse = [&](Type type, Point at, double stamp, int64_t clicks, float pressure) {
        ++eventCounter_;
        return Step{.event = SeatMouseEvent{.type = type,
                                            .location = view.convertToWindow(at),
                                            .modifierFlags = activeModifierFlags_,
                                            .timestamp = stamp,
                                            .windowNumber = number,
                                            .eventNumber = eventCounter_,
                                            .clickCount = clicks,
                                            .pressure = pressure}};
    };
    if (action == QuickMacAction::notificationCenter) {
        const Point corner{size.width * 0.985, size.height * 0.988};
        auto down = mouse(Type::leftMouseDown, corner, timestamp, 1, 1.0f);
        auto up = mouse(Type::leftMouseUp, corner, timestamp + clickUpDelaySeconds, 1, 0);
        return {down, up};
    }
    if (action == QuickMacAction::revealDock) {
        return {mouse(Type::mouseMoved, {size.width * 0.5, size.height * 0.002}, timestamp, 0, 0)};
    }
    const auto shortcut = shortcutFor(action);
    if (!shortcut) return {};
    const auto characters = SeatKeyboardLayout::characters(shortcut->keyCode, shortcut->shiftedCharacters);
    return {
        {.event = keyEvent(Type::keyDown, shortcut->keyCode, shortcut->flags, characters, timestamp, number)},
        {.event = keyEvent(Type::keyUp, shortcut->keyCode, 0, characters, timestamp + shortcutUpDelaySeconds, number)}};
}

void IsolatedSeatInputBridge::releaseAllInputs() {
    ++keyGeneration_;
    keyJobs_.clear();
    if (auto bridge = parts_.guestBridge.lock(); bridge && bridge->isGuestConnected()) bridge->sendReleaseAllInputs();
    auto* window = parts_.surfaceWindowProvider ? parts_.surfaceWindowProvider() : nullptr;
    if (window) {
        // A machine is not needed to let go of what was pressed.
        const Target target{window, &window->vmView()};
        const Point at = location(*target.view, normalizedCursor_);
        const double timestamp = now();
        const int64_t number = window->window().windowNumber();
        if (leftButtonDown_) sendMouse(target, Type::leftMouseUp, at, timestamp, 1, 0);
        if (rightButtonDown_) sendMouse(target, Type::rightMouseUp, at, timestamp, 1, 0);
        if (middleButtonDown_) sendMouse(target, Type::otherMouseUp, at, timestamp, 1, 0);
        for (const uint16_t keyCode : pressedKeys_) {
            const auto characters = SeatKeyboardLayout::characters(keyCode, false);
            auto event = keyEvent(isModifierKey(keyCode) ? Type::flagsChanged : Type::keyUp, keyCode, 0,
                                  isModifierKey(keyCode) ? "" : characters, timestamp, number);
            event.charactersIgnoringModifiers = event.characters;
            target.view->deliver(event);
        }
    }
    pressedKeys_.clear();
    leftButtonDown_ = rightButtonDown_ = middleButtonDown_ = false;
    activeModifierFlags_ = 0;
}

}  // namespace orvane
