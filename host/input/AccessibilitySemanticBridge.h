#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/api/AccessibilitySemanticBridgeInterface.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// Reads the desktop's user interface for a client through the accessibility
// interface: the focused element and whether it takes text, the menu bar of
// the front (or a named) app as a bounded tree, and pressing one of its
// items. SemanticPolicy decides the texts and the editable test; this class
// reads the attributes.
//
// Every read has the own-process guard: off the main queue, an element of
// the host's own process is never asked (its answers come from the main
// queue, which may be waiting for us), and the read yields its empty result.
// Every element gets a 0.35 s messaging time-out before it is asked. The
// text of a secure field is never read.
//
// Threads: any; the session calls it on its semantic queue, a blocking
// queue, because a press may wait for the main queue and pause 50 ms. The
// lock guards the set of hinted apps only.
class AccessibilitySemanticBridge final : public AccessibilitySemanticBridgeInterface {
  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<Accessibility> accessibility;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<const WindowServer> windowServer;
    };

    static constexpr std::chrono::milliseconds messagingTimeout{350};
    static constexpr size_t longestString = 512;
    static constexpr size_t longestSelectedText = 500;
    static constexpr size_t longestPlaceholder = 120;
    // Reaching this many hinted apps empties the set first.
    static constexpr size_t hintedResetSize = 129;
    static constexpr int menuNodeBudget = 400;
    static constexpr size_t itemsPerMenu = 25;
    static constexpr int deepestMenuLevel = 3;
    static constexpr std::chrono::milliseconds activationPause{50};
    // How long a press waits for the main queue to bring the app forward.
    static constexpr std::chrono::milliseconds mainQueueWait{250};
    static constexpr double smallestProbeAlpha = 0.01;

    explicit AccessibilitySemanticBridge(Parts parts);

    MenuBarReading fetchMenuBarTree(const std::optional<std::string>& bundleID) override;
    bool invokeMenuItem(const std::string& bundleID, const std::string& menuPathID) override;
    std::optional<FocusedElementState> inspectFocusedElement(std::optional<Point> screenPoint) override;

    // The apps asked to expose their tree, for tests.
    std::set<int32_t> hintedPIDs() const;

  private:
    class ElementReader;

    bool offMain() const;
    bool guarded(const AccessibilityElement& element) const;
    AccessibilityElement timed(AccessibilityElement element) const;
    std::optional<AccessibilityElement> elementAttribute(const AccessibilityElement& element,
                                                         std::string_view name) const;
    std::vector<AccessibilityElement> children(const AccessibilityElement& element) const;
    std::optional<std::string> stringAttribute(const AccessibilityElement& element, std::string_view name) const;
    std::optional<bool> boolAttribute(const AccessibilityElement& element, std::string_view name) const;
    std::optional<int64_t> intAttribute(const AccessibilityElement& element, std::string_view name) const;
    std::optional<bool> settable(const AccessibilityElement& element, std::string_view name) const;
    std::optional<AccessibilityElement> submenu(const AccessibilityElement& item) const;

    std::optional<RunningApplication> chooseApplication(const std::optional<std::string>& bundleID) const;
    static std::string applicationName(const std::optional<RunningApplication>& app, const std::string& bundleID);
    std::vector<MacMenuItem> menuItems(const AccessibilityElement& menu, int level, const std::string& parentID,
                                       int& budget) const;
    std::optional<std::string> shortcut(const AccessibilityElement& item) const;
    bool bringForward(int32_t pid);

    std::optional<AccessibilityElement> focusedElement(const AccessibilityElement& app,
                                                       const AccessibilityElement& systemWide) const;
    bool hintOnce(int32_t pid);
    bool isEditable(const AccessibilityElement& element, const std::string& role,
                    const std::optional<std::string>& subrole, const std::string& bundleID) const;
    std::optional<bool> editableAtPoint(Point point, bool editable, const std::string& bundleID) const;

    Parts parts_;
    const int32_t ownPid_;
    mutable std::mutex lock_;
    std::set<int32_t> hintedElectronPIDs_;  // guarded by lock_
};

}  // namespace orvane
