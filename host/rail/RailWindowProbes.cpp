#include "host/rail/RailWindowProbes.h"

#include <algorithm>

#include "host/rail/RailProbePolicy.h"
#include "host/rail/RailWindowRules.h"
#include "platform/desktop/AccessibilityFrame.h"

namespace orvane {

namespace ax = accessibility;

namespace {

std::string stringOr(const std::expected<AccessibilityValue, AccessibilityError>& value) {
    if (!value || !std::holds_alternative<std::string>(*value)) return {};
    return std::get<std::string>(*value);
}

bool contains(const std::vector<AccessibilityElement>& elements, const AccessibilityElement& element) {
    return std::find(elements.begin(), elements.end(), element) != elements.end();
}

// The list's on-screen windows without desktop elements (option 17).
constexpr WindowListQuery onScreenQuery{.onScreenOnly = true, .excludeDesktopElements = true};

// Closing: the window's own button answers at once or not at all; a button
// found among its children and each child asked get less.
constexpr std::chrono::milliseconds closeTimeout{300};
constexpr std::chrono::milliseconds childButtonTimeout{250};
constexpr std::chrono::milliseconds childTimeout{120};
constexpr size_t maxChildrenExamined = 24;
constexpr int closeSearchMaxDepth = 2;

// The front window: at least this large on screen.
constexpr double minFrontWidth = 160;
constexpr double minFrontHeight = 120;

bool isVisibleLayerZero(const WindowListEntry& entry) {
    return entry.layer && *entry.layer == 0 && (!entry.alpha || !(*entry.alpha <= 0.01));
}

bool fullSizeBounds(const WindowListEntry& entry) {
    const auto rect = entry.bounds ? RailWindowRules::usableFrame(*entry.bounds) : std::nullopt;
    return rect && RailWindowRules::isFullWindow(*rect);
}

}  // namespace

RailWindowProbes::RailWindowProbes(Services services) : services_(std::move(services)) {}

bool RailWindowProbes::mayAsk(int32_t pid) const {
    return pid > 0 && pid != services_.ownPid && services_.accessibility->isProcessTrusted();
}

std::optional<std::string> RailWindowProbes::axRoleString(const AccessibilityElement& element) const {
    const auto value = services_.accessibility->copyAttributeValue(element, ax::roleAttribute);
    if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
    return std::get<std::string>(*value);
}

std::optional<bool> RailWindowProbes::axBoolAttribute(const AccessibilityElement& element,
                                                      std::string_view attribute) const {
    const auto value = services_.accessibility->copyAttributeValue(element, attribute);
    if (!value) return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&*value)) return *flag;
    if (const auto* number = std::get_if<int64_t>(&*value)) return *number != 0;
    if (const auto* real = std::get_if<double>(&*value)) return *real != 0;
    return std::nullopt;
}

std::optional<AccessibilityElement> RailWindowProbes::elementAttribute(const AccessibilityElement& element,
                                                                       std::string_view attribute) const {
    const auto value = services_.accessibility->copyAttributeValue(element, attribute);
    if (!value || !std::holds_alternative<AccessibilityElement>(*value)) return std::nullopt;
    return std::get<AccessibilityElement>(*value);
}

std::vector<AccessibilityElement> RailWindowProbes::windowElements(const AccessibilityElement& app) const {
    const auto value = services_.accessibility->copyAttributeValue(app, ax::windowsAttribute);
    if (!value || !std::holds_alternative<std::vector<AccessibilityElement>>(*value)) return {};
    return std::get<std::vector<AccessibilityElement>>(*value);
}

AXWindowProbe RailWindowProbes::readProbe(const AccessibilityElement& element,
                                          std::chrono::milliseconds timeout) const {
    auto& accessibility = *services_.accessibility;
    accessibility.setMessagingTimeout(element, timeout);
    AXWindowProbe probe{.element = element};
    probe.role = stringOr(accessibility.copyAttributeValue(element, ax::roleAttribute));
    probe.subrole = stringOr(accessibility.copyAttributeValue(element, ax::subroleAttribute));
    if (auto frame = axElementFrame(accessibility, element)) probe.frame = RailWindowRules::usableFrame(*frame);
    probe.isMinimized = axBoolAttribute(element, ax::minimizedAttribute).value_or(false);
    probe.title = stringOr(accessibility.copyAttributeValue(element, ax::titleAttribute));
    return probe;
}

std::vector<AXWindowProbe> RailWindowProbes::probeAXWindows(int32_t pid,
                                                            std::chrono::milliseconds messagingTimeout) const {
    if (!mayAsk(pid)) return {};
    auto& accessibility = *services_.accessibility;
    const auto app = accessibility.applicationElement(pid);
    accessibility.setMessagingTimeout(app, messagingTimeout);
    std::vector<AccessibilityElement> focusedOrMain;
    for (auto attribute : {ax::focusedWindowAttribute, ax::mainWindowAttribute}) {
        auto window = elementAttribute(app, attribute);
        if (window && !contains(focusedOrMain, *window)) focusedOrMain.push_back(*window);
    }
    std::vector<AccessibilityElement> windows = focusedOrMain;
    for (const auto& window : windowElements(app)) {
        if (!contains(windows, window)) windows.push_back(window);
    }
    std::vector<AXWindowProbe> probes;
    probes.reserve(windows.size());
    for (const auto& window : windows) {
        probes.push_back(readProbe(window, messagingTimeout));
        probes.back().isFocusedOrMain = contains(focusedOrMain, window);
    }
    return probes;
}

std::optional<std::string> RailWindowProbes::resolveActiveWindowID(std::span<const OVRailWindowItem> items,
                                                                   int32_t frontPID) const {
    return RailProbePolicy::resolveActiveWindowID(items, frontPID,
                                                  [&] { return probeAXWindows(frontPID, probeTimeout); });
}

std::optional<AXWindowProbe> RailWindowProbes::matchAXWindowProbe(const OVRailWindowItem& item, bool avoidFocused,
                                                                  bool strict) const {
    if (item.pid <= 0 || item.pid == services_.ownPid) return std::nullopt;
    auto probes = probeAXWindows(item.pid, matchTimeout);
    const auto index = RailProbePolicy::matchProbe(item, probes, avoidFocused, strict);
    if (!index) return std::nullopt;
    return std::move(probes[*index]);
}

bool RailWindowProbes::raise(const AccessibilityElement& element) const {
    auto& accessibility = *services_.accessibility;
    // Only the raise decides: an app may refuse the two writes and still
    // bring the window forward.
    (void)accessibility.setAttributeValue(element, ax::mainAttribute, AccessibilityValue(true));
    (void)accessibility.setAttributeValue(element, ax::focusedAttribute, AccessibilityValue(true));
    return accessibility.performAction(element, ax::raiseAction).has_value();
}

std::optional<bool> RailWindowProbes::raiseByNumber(const OVRailWindowItem& item) const {
    auto& accessibility = *services_.accessibility;
    if (item.windowNumber <= 0 || !accessibility.windowLookupAvailable()) return std::nullopt;
    const auto app = accessibility.applicationElement(item.pid);
    accessibility.setMessagingTimeout(app, raiseTimeout);
    for (const auto& window : windowElements(app)) {
        const auto number = accessibility.windowNumber(window);
        if (!number || static_cast<int64_t>(*number) != item.windowNumber) continue;
        accessibility.setMessagingTimeout(window, raiseTimeout);
        return raise(window);
    }
    return std::nullopt;
}

bool RailWindowProbes::raiseRailWindow(const OVRailWindowItem& item, bool avoidFocused) const {
    if (!mayAsk(item.pid)) return false;
    if (auto raised = raiseByNumber(item)) return *raised;
    const auto probe = matchAXWindowProbe(item, avoidFocused, false);
    return probe && raise(probe->element);
}

bool RailWindowProbes::countsForTopmost(int32_t pid) const {
    const auto app = services_.workspace->runningApplication(pid);
    if (!app) return true;
    if (app->activationPolicy != ActivationPolicy::regular) return false;
    return !app->bundleIdentifier || !RailWindowRules::isEcosystemBundleID(*app->bundleIdentifier);
}

bool RailWindowProbes::isRailWindowVisiblyTopmost(const OVRailWindowItem& item) const {
    const auto list = services_.windowServer->windowList(onScreenQuery);
    if (!list) return false;
    for (const auto& entry : *list) {
        if (!entry.layer || *entry.layer != 0) continue;
        if (entry.alpha && !(*entry.alpha > 0.05)) continue;
        if (!fullSizeBounds(entry)) continue;
        if (!entry.ownerPid || *entry.ownerPid < 1 || *entry.ownerPid == services_.ownPid) continue;
        if (RailWindowRules::isExcludedOwnerName(entry.ownerName.value_or(""))) continue;
        if (!countsForTopmost(*entry.ownerPid)) continue;
        if (*entry.ownerPid != item.pid) return false;
        if (item.windowNumber <= 0) return true;
        return entry.number && static_cast<int64_t>(*entry.number) == item.windowNumber;
    }
    return false;
}

std::optional<int64_t> RailWindowProbes::topmostFullWindowNumber(int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    const auto list = services_.windowServer->windowList(onScreenQuery);
    if (!list) return std::nullopt;
    for (const auto& entry : *list) {
        if (!entry.layer || *entry.layer != 0 || (entry.alpha && !(*entry.alpha > 0.01))) continue;
        if (entry.ownerPid != pid || !fullSizeBounds(entry) || !entry.number || *entry.number == 0) continue;
        return *entry.number;
    }
    return std::nullopt;
}

// ---- The front window.

std::optional<RailWindowProbes::FrontWindow> RailWindowProbes::frontWindowOf(int32_t pid, const std::string& appName,
                                                                             bool searchOffScreen) const {
    const auto candidateOf = [&](const WindowListEntry& entry) -> std::optional<FrontWindow> {
        if (!isVisibleLayerZero(entry) || entry.ownerPid != pid || !entry.number || *entry.number == 0 ||
            !entry.bounds) {
            return std::nullopt;
        }
        const auto bounds = RailWindowRules::usableFrame(*entry.bounds);
        if (!bounds) return std::nullopt;
        return FrontWindow{*entry.number, *bounds, RailWindowRules::cleanRailTitle(entry.name.value_or(""), appName)};
    };
    std::optional<FrontWindow> candidate;
    if (const auto list = services_.windowServer->windowList({.onScreenOnly = true, .excludeDesktopElements = true})) {
        std::optional<FrontWindow> smaller;
        for (const auto& entry : *list) {
            auto found = candidateOf(entry);
            if (!found || found->bounds.width < minFrontWidth || found->bounds.height < minFrontHeight) continue;
            if (RailWindowRules::isFullWindow(found->bounds)) {
                candidate = std::move(found);
                break;
            }
            if (!smaller) smaller = std::move(found);
        }
        if (!candidate) candidate = std::move(smaller);
    }
    if (!candidate && searchOffScreen) {
        if (const auto list =
                services_.windowServer->windowList({.onScreenOnly = false, .excludeDesktopElements = true})) {
            for (const auto& entry : *list) {
                auto found = candidateOf(entry);
                if (!found || !RailWindowRules::isFullWindow(found->bounds)) continue;
                const auto area = [](const Rect& r) { return r.width * r.height; };
                if (!candidate || area(found->bounds) > area(candidate->bounds)) candidate = std::move(found);
            }
        }
    }
    return candidate;
}

// ---- Closing.

bool RailWindowProbes::pressCloseButton(const AccessibilityElement& window) const {
    services_.accessibility->setMessagingTimeout(window, closeTimeout);
    const auto press = [&](const AccessibilityElement& button, std::chrono::milliseconds timeout) {
        services_.accessibility->setMessagingTimeout(button, timeout);
        if (axBoolAttribute(button, ax::enabledAttribute) == false) return false;
        return services_.accessibility->performAction(button, ax::pressAction).has_value();
    };
    if (const auto button = services_.accessibility->copyAttributeValue(window, ax::closeButtonAttribute);
        button && std::holds_alternative<AccessibilityElement>(*button)) {
        if (press(std::get<AccessibilityElement>(*button), closeTimeout)) return true;
    }
    if (const auto found = findCloseButton(window, 0, closeSearchMaxDepth);
        found && press(*found, childButtonTimeout)) {
        return true;
    }
    const auto actions = services_.accessibility->actionNames(window);
    const auto has = [&](std::string_view name) {
        return actions && std::find(actions->begin(), actions->end(), name) != actions->end();
    };
    if (has("AXClose") && services_.accessibility->performAction(window, "AXClose")) return true;
    const auto subrole = services_.accessibility->copyAttributeValue(window, ax::subroleAttribute);
    const bool dialog =
        subrole && std::holds_alternative<std::string>(*subrole) && std::get<std::string>(*subrole) == "AXDialog";
    if (!dialog) return false;
    return has("AXCancel") && services_.accessibility->performAction(window, "AXCancel").has_value();
}

std::optional<AccessibilityElement> RailWindowProbes::findCloseButton(const AccessibilityElement& element, int depth,
                                                                      int maxDepth) const {
    if (depth > maxDepth) return std::nullopt;
    const auto children = services_.accessibility->copyAttributeValue(element, ax::childrenAttribute);
    if (!children || !std::holds_alternative<std::vector<AccessibilityElement>>(*children)) return std::nullopt;
    const auto& list = std::get<std::vector<AccessibilityElement>>(*children);
    const auto text = [&](const AccessibilityElement& child, std::string_view attribute) {
        const auto value = services_.accessibility->copyAttributeValue(child, attribute);
        return value && std::holds_alternative<std::string>(*value) ? std::get<std::string>(*value) : std::string();
    };
    for (size_t i = 0; i < std::min(list.size(), maxChildrenExamined); ++i) {
        const auto& child = list[i];
        services_.accessibility->setMessagingTimeout(child, childTimeout);
        const std::string role = text(child, ax::roleAttribute);
        const std::string subrole = text(child, ax::subroleAttribute);
        if (role == ax::buttonRole && subrole == ax::closeButtonAttribute) return child;
        if (depth < maxDepth && (role == "AXToolbar" || role == "AXGroup" || role == "AXTitleBar")) {
            return findCloseButton(child, depth + 1, maxDepth);
        }
    }
    return std::nullopt;
}

}  // namespace orvane
