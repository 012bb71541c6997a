#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "host/capture/WindowCatalog.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// Which window a quick action or a live window manipulation acts on, found
// through the window list and the accessibility interface: the window under
// a point, one owner's window nearest a window's bounds, or the front app's
// focused window when it fills enough of the capture. It reads and presses,
// never moves a window; what to do with the window is the caller's.
//
// The host's own windows are asked only on the main queue: asked elsewhere
// they count as none, since the host's main queue would have to answer.
// Any thread; it holds no state.
class TargetWindowFinder {
  public:
    // A window element and the process that owns it.
    struct WindowTarget {
        int32_t pid = 0;
        AccessibilityElement element{};
    };

    // How long one window is given to answer an accessibility request.
    static constexpr std::chrono::milliseconds windowMessagingTimeout{350};
    static constexpr std::chrono::milliseconds fullScreenCandidateTimeout{300};
    // The front app's window counts when it covers this share of the capture
    // and is at least this large.
    static constexpr double fullScreenCandidateShare = 0.2;
    static constexpr Size smallestFullScreenCandidate{80, 60};

    TargetWindowFinder(std::shared_ptr<Accessibility> accessibility, std::shared_ptr<Workspace> workspace,
                       std::shared_ptr<const WindowCatalog> windowCatalog, std::shared_ptr<SerialQueue> mainQueue,
                       int32_t ownPid);

    // The window under `point`, else the first one mostly inside `bounds`.
    std::optional<WindowTarget> windowAt(Point point, const Rect& bounds) const;
    // The owner's accessibility window nearest the window's bounds.
    std::optional<WindowTarget> ownedWindow(uint32_t windowID) const;
    // The front app's focused (else main) window when it is full screen or
    // covers enough of `bounds`; else the window at the reference point,
    // which is asked for only then.
    std::optional<WindowTarget> fullScreenCandidate(const Rect& bounds,
                                                    const std::function<Point()>& referencePoint) const;

    // Whether `a`'s frame lies nearer `to` than `b`'s.
    bool isCloserFrameMatch(const AccessibilityElement& a, const AccessibilityElement& b, const Rect& to) const;
    // A flag attribute read as a flag or a number; none when unreadable.
    std::optional<bool> boolAttribute(const AccessibilityElement& element, std::string_view attribute) const;
    bool isSettable(const AccessibilityElement& element, std::string_view attribute) const;
    // Presses the button the attribute names (the close or full-screen button).
    bool pressElementAttribute(const AccessibilityElement& element, std::string_view attribute) const;
    // The host's own process, asked off the main queue.
    bool isOwnProcessOffMain(int32_t pid) const;

    static std::vector<AccessibilityElement> elementList(const Accessibility& accessibility,
                                                         const AccessibilityElement& element,
                                                         std::string_view attribute);
    static std::optional<AccessibilityElement> elementAttribute(const Accessibility& accessibility,
                                                                const AccessibilityElement& element,
                                                                std::string_view attribute);

  private:
    const std::shared_ptr<Accessibility> accessibility_;
    const std::shared_ptr<Workspace> workspace_;
    const std::shared_ptr<const WindowCatalog> windowCatalog_;
    const std::shared_ptr<SerialQueue> mainQueue_;
    const int32_t ownPid_;
};

}  // namespace orvane
