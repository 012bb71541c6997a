#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/DesktopModel.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// What the simulated accessibility layer counts, for tests: the calls made,
// those that failed for time, the time they would have cost against real
// apps (the simulation answers at once), calls to the host's own process off
// the main queue (which would deadlock or be refused for real) and trust
// prompts shown.
struct AccessibilityCallStats {
    uint64_t calls = 0;
    uint64_t timedOut = 0;
    double costSeconds = 0;
    uint64_t ownProcessOffMainQueue = 0;
    uint64_t trustPrompts = 0;
    friend bool operator==(const AccessibilityCallStats&, const AccessibilityCallStats&) = default;
};

// The accessibility layer of the simulated desktop.
//
// - An app element lists the app's layer-0 windows on the active space front
//   to back (as "AXWindows", unless the app's behaviour withholds them, and as
//   its children), its main and focused window (its front one), its focused
//   element (the end of its scene focus path), its menu bar and extras menu
//   bar (scene trees), and whether it is frontmost.
// - A window element reads and writes the window's frame (writes land as the
//   owner's AccessibilityBehaviour says: clamped, refused, late, moved back),
//   its title, role, subrole, minimised and full-screen state, and its three
//   buttons, which press as the behaviour says; it raises.
// - Scene elements (menus, extras, the focus path) read their scene
//   attributes, children and parent, write those the scene marks settable,
//   and press (a menu entry may open a window later).
// - The Dock app ("com.apple.dock") has one child, its list, whose role,
//   position and size follow the model's dockListFrame().
// Raises, main and focus writes and button presses are recorded in the
// model's events. The element-to-window lookup exists only when the scene
// grants it. Each call costs the app's response time; an app slower than the
// element's time-out fails with cannotComplete and costs the time-out.
class SimulatedAccessibility final : public Accessibility {
  public:
    SimulatedAccessibility(std::shared_ptr<DesktopModel> model, std::shared_ptr<SerialQueue> mainQueue);

    bool isProcessTrusted() const override;
    bool requestTrust() override;
    AccessibilityElement applicationElement(int32_t pid) const override;
    AccessibilityElement systemWideElement() const override;
    std::expected<AccessibilityElement, AccessibilityError> elementAtPosition(const AccessibilityElement& element,
                                                                              Point point) const override;
    std::expected<AccessibilityValue, AccessibilityError> copyAttributeValue(const AccessibilityElement& element,
                                                                             std::string_view attribute) const override;
    std::expected<bool, AccessibilityError> isAttributeSettable(const AccessibilityElement& element,
                                                                std::string_view attribute) const override;
    std::expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement& element,
                                                              std::string_view attribute,
                                                              const AccessibilityValue& value) override;
    std::expected<std::vector<std::string>, AccessibilityError> actionNames(
        const AccessibilityElement& element) const override;
    std::expected<void, AccessibilityError> performAction(const AccessibilityElement& element,
                                                          std::string_view action) override;
    void setMessagingTimeout(const AccessibilityElement& element, std::chrono::milliseconds timeout) override;
    bool windowLookupAvailable() const override;
    std::optional<uint32_t> windowNumber(const AccessibilityElement& element) const override;

    AccessibilityCallStats stats() const;
    // An app's value of a flag it keeps for the host ("AXEnhancedUserInterface").
    std::optional<bool> appFlag(int32_t pid, std::string_view attribute) const;

    // The books are kept in bookShards parts by pid, so that probes of
    // different apps on different threads never queue on one lock: on a
    // loaded machine a thread that finds a lock taken sleeps, and waking it
    // costs as much as a fast app's answer.
    static constexpr size_t bookShards = 32;
    // Per-element time-outs one part keeps at most (bookShards × maxTimeouts
    // in all); past it a new one pushes out another of the same part. The
    // system-wide time-out is kept apart and never pushed out.
    static constexpr size_t maxTimeouts = 4096;

  private:
    // The calls and per-element time-outs of the apps whose pid falls in one
    // part. Parts sit on cache lines of their own.
    struct alignas(64) Books {
        mutable std::mutex mutex;
        uint64_t calls = 0;
        uint64_t timedOut = 0;
        std::chrono::milliseconds cost{0};  // summed exactly, turned into seconds once
        uint64_t ownProcessOffMainQueue = 0;
        std::map<AccessibilityElement, std::chrono::milliseconds> timeouts;
    };
    Books& booksFor(int32_t pid) const;

    // Counts one call on the element and fails it as the app's speed and
    // the process's trust say.
    std::expected<void, AccessibilityError> answer(const AccessibilityElement& element) const;
    // The element's own time-out, else the system-wide one, else the
    // default; the element's books' mutex held.
    std::chrono::milliseconds timeoutLocked(const Books& books, const AccessibilityElement& element) const;

    // SimulatedAccessibilityElements.cpp: the reads, writes and actions of
    // each kind of element, once the call is answered.
    std::expected<AccessibilityValue, AccessibilityError> read(const AccessibilityElement& element,
                                                               std::string_view attribute) const;
    std::expected<bool, AccessibilityError> settable(const AccessibilityElement& element,
                                                     std::string_view attribute) const;
    std::expected<void, AccessibilityError> write(const AccessibilityElement& element, std::string_view attribute,
                                                  const AccessibilityValue& value);
    std::expected<std::vector<std::string>, AccessibilityError> actions(const AccessibilityElement& element) const;
    std::expected<void, AccessibilityError> act(const AccessibilityElement& element, std::string_view action);
    std::expected<AccessibilityElement, AccessibilityError> hitTest(const AccessibilityElement& element,
                                                                    Point point) const;

    std::expected<SceneWindow, AccessibilityError> windowFor(const AccessibilityElement& element) const;
    // Runs `read` on the element's window in place, under the model's lock
    // (`read` must not call the model); invalidElement when the window is
    // gone or another app's. The trust is the caller's to check.
    template <typename Read>
    std::expected<void, AccessibilityError> readWindow(const AccessibilityElement& element, Read&& read) const;
    std::expected<AccessibilityValue, AccessibilityError> applicationAttribute(int32_t pid,
                                                                               std::string_view attribute) const;
    std::expected<AccessibilityValue, AccessibilityError> systemWideAttribute(std::string_view attribute) const;
    std::expected<AccessibilityValue, AccessibilityError> dockListAttribute(int32_t pid,
                                                                            std::string_view attribute) const;
    std::expected<AccessibilityValue, AccessibilityError> windowAttribute(const AccessibilityElement& element,
                                                                          std::string_view attribute) const;
    std::expected<AccessibilityValue, AccessibilityError> buttonAttribute(const AccessibilityElement& element,
                                                                          std::string_view attribute) const;
    std::expected<AccessibilityValue, AccessibilityError> sceneElementAttribute(const AccessibilityElement& element,
                                                                                std::string_view attribute) const;
    std::expected<void, AccessibilityError> writeWindow(const AccessibilityElement& element, std::string_view attribute,
                                                        const AccessibilityValue& value);
    std::expected<void, AccessibilityError> pressButton(const AccessibilityElement& element);
    // The containers around a nested close button.
    std::expected<AccessibilityValue, AccessibilityError> containerAttribute(const AccessibilityElement& element,
                                                                             std::string_view attribute) const;
    std::optional<AccessibilityElement> focusedWindow(int32_t pid) const;

    std::shared_ptr<DesktopModel> model_;
    std::shared_ptr<SerialQueue> mainQueue_;
    const int32_t hostPid_;  // fixed with the scene
    mutable std::array<Books, bookShards> books_;
    // The system-wide element's time-out in milliseconds, 0 when none is set.
    std::atomic<int64_t> systemWideTimeoutMs_{0};
    mutable std::mutex mutex_;  // guards trustPrompts_ and appFlags_
    uint64_t trustPrompts_ = 0;
    std::map<std::pair<int32_t, std::string>, bool> appFlags_;
};

}  // namespace orvane
