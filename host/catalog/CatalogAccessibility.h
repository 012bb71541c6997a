#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/catalog/WindowChoice.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Geometry.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The catalog's reads and writes of other apps' windows through the
// accessibility interface. A failed read counts as absent (an empty list, no
// number, no frame, an empty title, false) and every write's result is
// ignored, so nothing here fails or logs. Any thread may call it, but the
// host's own windows are read only on the main queue: asked of the host's
// own process elsewhere, the window list is empty.
class CatalogAccessibility {
  public:
    CatalogAccessibility(std::shared_ptr<Accessibility> accessibility, std::shared_ptr<SerialQueue> mainQueue,
                         int32_t hostPid);

    Accessibility& accessibility() const { return *accessibility_; }
    bool isTrusted() const { return accessibility_->isProcessTrusted(); }
    AccessibilityElement applicationElement(int32_t pid) const { return accessibility_->applicationElement(pid); }

    // "AXWindows" when it lists any; else the main and then the focused
    // window, each when present (the same element may come twice).
    std::vector<AccessibilityElement> axWindows(const AccessibilityElement& application) const;
    std::optional<uint32_t> windowNumber(const AccessibilityElement& window) const;
    // The first window whose readable number is `number` (never 0).
    std::optional<AccessibilityElement> axWindowWithNumber(uint32_t number,
                                                           const std::vector<AccessibilityElement>& windows) const;
    // The window with that number; else the app's only window when its own
    // number cannot be read (a sole window of another number is another
    // window, never a stand-in).
    std::optional<AccessibilityElement> windowOrSoleUnnumbered(uint32_t number,
                                                               const std::vector<AccessibilityElement>& windows) const;
    std::optional<Rect> axFrame(const AccessibilityElement& window) const;
    // Size, position, then size and position again: an app that limits a
    // window's size to the display it is on takes the size only once the
    // window has moved there.
    void applyFrame(const Rect& frame, const AccessibilityElement& window) const;
    std::string axTitle(const AccessibilityElement& element) const;
    bool axFlag(const AccessibilityElement& element, std::string_view attribute) const;
    bool isStandardWindow(const AccessibilityElement& window) const;
    std::optional<AccessibilityElement> elementAttribute(const AccessibilityElement& element,
                                                         std::string_view attribute) const;
    // An element list attribute ("AXChildren"); none when it cannot be read.
    std::optional<std::vector<AccessibilityElement>> elementList(const AccessibilityElement& element,
                                                                 std::string_view attribute) const;
    void setFlag(const AccessibilityElement& element, std::string_view attribute, bool value) const;
    bool press(const AccessibilityElement& element) const;

    WindowFacts facts(const AccessibilityElement& window) const;
    std::vector<WindowFacts> facts(const std::vector<AccessibilityElement>& windows) const;

  private:
    std::shared_ptr<Accessibility> accessibility_;
    std::shared_ptr<SerialQueue> mainQueue_;
    int32_t hostPid_ = 0;
};

}  // namespace orvane
