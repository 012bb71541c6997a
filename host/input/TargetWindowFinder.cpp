#include "host/input/TargetWindowFinder.h"

#include <algorithm>

#include "host/input/QuickActionPolicy.h"
#include "platform/desktop/AccessibilityFrame.h"

namespace orvane {

namespace ax = accessibility;

TargetWindowFinder::TargetWindowFinder(std::shared_ptr<Accessibility> accessibility,
                                       std::shared_ptr<Workspace> workspace,
                                       std::shared_ptr<const WindowCatalog> windowCatalog,
                                       std::shared_ptr<SerialQueue> mainQueue, int32_t ownPid)
    : accessibility_(std::move(accessibility)),
      workspace_(std::move(workspace)),
      windowCatalog_(std::move(windowCatalog)),
      mainQueue_(std::move(mainQueue)),
      ownPid_(ownPid) {}

std::vector<AccessibilityElement> TargetWindowFinder::elementList(const Accessibility& accessibility,
                                                                  const AccessibilityElement& element,
                                                                  std::string_view attribute) {
    auto value = accessibility.copyAttributeValue(element, attribute);
    if (!value) return {};
    if (auto* list = std::get_if<std::vector<AccessibilityElement>>(&*value)) return std::move(*list);
    return {};
}

std::optional<AccessibilityElement> TargetWindowFinder::elementAttribute(const Accessibility& accessibility,
                                                                         const AccessibilityElement& element,
                                                                         std::string_view attribute) {
    auto value = accessibility.copyAttributeValue(element, attribute);
    if (!value) return std::nullopt;
    if (const auto* found = std::get_if<AccessibilityElement>(&*value)) return *found;
    return std::nullopt;
}

bool TargetWindowFinder::isOwnProcessOffMain(int32_t pid) const { return pid == ownPid_ && !mainQueue_->isCurrent(); }

bool TargetWindowFinder::isCloserFrameMatch(const AccessibilityElement& a, const AccessibilityElement& b,
                                            const Rect& to) const {
    const Rect frameA = axElementFrame(*accessibility_, a).value_or(Rect{});
    const Rect frameB = axElementFrame(*accessibility_, b).value_or(Rect{});
    return QuickActionPolicy::frameDistance(frameB, to) > QuickActionPolicy::frameDistance(frameA, to);
}

std::optional<TargetWindowFinder::WindowTarget> TargetWindowFinder::ownedWindow(uint32_t windowID) const {
    const auto owner = windowCatalog_->windowOwnerInfo(windowID);
    if (!owner || isOwnProcessOffMain(owner->pid)) return std::nullopt;
    const auto windows =
        elementList(*accessibility_, accessibility_->applicationElement(owner->pid), ax::windowsAttribute);
    if (windows.empty()) return std::nullopt;
    AccessibilityElement best = windows.front();
    for (size_t i = 1; i < windows.size(); ++i) {
        if (isCloserFrameMatch(windows[i], best, owner->bounds)) best = windows[i];
    }
    return WindowTarget{owner->pid, best};
}

std::optional<TargetWindowFinder::WindowTarget> TargetWindowFinder::windowAt(Point point, const Rect& bounds) const {
    const auto windows = windowCatalog_->fetchOnscreenWindowsFast();
    const auto frameOf = [](const WindowInfo& w) { return Rect{w.frameX, w.frameY, w.width, w.height}; };
    auto chosen =
        std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return frameOf(w).contains(point); });
    if (chosen == windows.end()) {
        chosen = std::find_if(windows.begin(), windows.end(), [&](const auto& w) {
            return QuickActionPolicy::coversShare(frameOf(w), bounds, QuickActionPolicy::targetAreaShare);
        });
    }
    if (chosen == windows.end()) return std::nullopt;
    return ownedWindow(chosen->windowID);
}

std::optional<bool> TargetWindowFinder::boolAttribute(const AccessibilityElement& element,
                                                      std::string_view attribute) const {
    auto value = accessibility_->copyAttributeValue(element, attribute);
    if (!value) return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&*value)) return *flag;
    if (const auto* number = std::get_if<int64_t>(&*value)) return *number != 0;
    if (const auto* real = std::get_if<double>(&*value)) return *real != 0;
    return std::nullopt;
}

bool TargetWindowFinder::isSettable(const AccessibilityElement& element, std::string_view attribute) const {
    return accessibility_->isAttributeSettable(element, attribute).value_or(false);
}

bool TargetWindowFinder::pressElementAttribute(const AccessibilityElement& element, std::string_view attribute) const {
    const auto button = elementAttribute(*accessibility_, element, attribute);
    return button && accessibility_->performAction(*button, ax::pressAction).has_value();
}

std::optional<TargetWindowFinder::WindowTarget> TargetWindowFinder::fullScreenCandidate(
    const Rect& bounds, const std::function<Point()>& referencePoint) const {
    const auto front = workspace_->frontmostApplication();
    if (front && !front->isTerminated && !isOwnProcessOffMain(front->pid)) {
        auto& accessibility = *accessibility_;
        const auto app = accessibility.applicationElement(front->pid);
        auto window = elementAttribute(accessibility, app, ax::focusedWindowAttribute);
        if (!window) window = elementAttribute(accessibility, app, ax::mainWindowAttribute);
        if (window) {
            accessibility.setMessagingTimeout(*window, fullScreenCandidateTimeout);
            if (boolAttribute(*window, ax::fullScreenAttribute) == true) return WindowTarget{front->pid, *window};
            const auto frame = axElementFrame(accessibility, *window);
            if (frame && frame->width >= smallestFullScreenCandidate.width &&
                frame->height >= smallestFullScreenCandidate.height &&
                QuickActionPolicy::coversShare(*frame, bounds, fullScreenCandidateShare)) {
                return WindowTarget{front->pid, *window};
            }
        }
    }
    return windowAt(referencePoint(), bounds);
}

}  // namespace orvane
