#pragma once

#include <memory>

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/DesktopModel.h"

namespace orvane {

// The accessibility layer of the simulated desktop. An app element lists the
// app's layer-0 windows front to back (as its windows and as its children); a
// window element reads and writes the window's frame (writes land as the
// owner's AccessibilityBehaviour says), reads its title and role, and raises
// it. The Dock app ("com.apple.dock") instead has one child, its list, whose
// role, position and size follow the model's dockListFrame(). Raises and main-window writes are recorded
// in the model's events. The element-to-window lookup exists only when the
// scene grants it.
class SimulatedAccessibility final : public Accessibility {
  public:
    explicit SimulatedAccessibility(std::shared_ptr<DesktopModel> model);

    bool isProcessTrusted() const override;
    AccessibilityElement applicationElement(int32_t pid) const override;
    std::expected<AccessibilityValue, AccessibilityError> copyAttributeValue(const AccessibilityElement& element,
                                                                             std::string_view attribute) const override;
    std::expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement& element,
                                                              std::string_view attribute,
                                                              const AccessibilityValue& value) override;
    std::expected<void, AccessibilityError> performAction(const AccessibilityElement& element,
                                                          std::string_view action) override;
    bool windowLookupAvailable() const override;
    std::optional<uint32_t> windowNumber(const AccessibilityElement& element) const override;

  private:
    // The window behind a live window element of a trusted process, or the error to return.
    std::expected<SceneWindow, AccessibilityError> windowFor(const AccessibilityElement& element) const;
    std::expected<AccessibilityValue, AccessibilityError> applicationAttribute(int32_t pid,
                                                                               std::string_view attribute) const;
    std::expected<AccessibilityValue, AccessibilityError> dockListAttribute(int32_t pid,
                                                                            std::string_view attribute) const;

    std::shared_ptr<DesktopModel> model_;
};

}  // namespace orvane
