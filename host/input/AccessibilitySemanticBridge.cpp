#include "host/input/AccessibilitySemanticBridge.h"

#include <filesystem>
#include <utility>

#include "core/common/TextUtilities.h"
#include "core/common/UnicodeText.h"
#include "host/input/SemanticPolicy.h"
#include "platform/runtime/WaitableValue.h"

namespace orvane {

namespace {

namespace ax = accessibility;
using SemPolicy = SemanticPolicy;

constexpr std::string_view menuRole = "AXMenu";
constexpr std::string_view secureFieldSubrole = "AXSecureTextField";

std::string trimmedText(std::string_view text) { return std::string(trimmedWhitespaceAndNewlines(text)); }
std::string textPrefix(std::string_view text, size_t count) { return std::string(unicodeCharacterPrefix(text, count)); }

}  // namespace

// The editable test's view of one element, through the bridge's guarded readers.
class AccessibilitySemanticBridge::ElementReader final : public SemanticPolicy::Reader {
  public:
    ElementReader(const AccessibilitySemanticBridge& bridge, AccessibilityElement element)
        : bridge_(bridge), element_(element) {}
    std::optional<bool> boolAttribute(std::string_view name) const override {
        return bridge_.boolAttribute(element_, name);
    }
    std::optional<std::string> stringAttribute(std::string_view name) const override {
        return bridge_.stringAttribute(element_, name);
    }
    std::optional<bool> settable(std::string_view name) const override { return bridge_.settable(element_, name); }
    std::unique_ptr<Reader> parent() const override {
        auto parent = bridge_.elementAttribute(element_, ax::parentAttribute);
        if (!parent) return nullptr;
        return std::make_unique<ElementReader>(bridge_, bridge_.timed(*parent));
    }

  private:
    const AccessibilitySemanticBridge& bridge_;
    AccessibilityElement element_;
};

AccessibilitySemanticBridge::AccessibilitySemanticBridge(Parts parts)
    : parts_(std::move(parts)), ownPid_(parts_.workspace->ownPid()) {}

std::set<int32_t> AccessibilitySemanticBridge::hintedPIDs() const {
    std::lock_guard guard(lock_);
    return hintedElectronPIDs_;
}

// ---- guarded reads -------------------------------------------------------------------------------

bool AccessibilitySemanticBridge::offMain() const { return !parts_.runtime.mainQueue()->isCurrent(); }

bool AccessibilitySemanticBridge::guarded(const AccessibilityElement& element) const {
    return offMain() && element.pid != 0 && element.pid == ownPid_;
}

AccessibilityElement AccessibilitySemanticBridge::timed(AccessibilityElement element) const {
    parts_.accessibility->setMessagingTimeout(element, messagingTimeout);
    return element;
}

std::optional<AccessibilityElement> AccessibilitySemanticBridge::elementAttribute(const AccessibilityElement& element,
                                                                                  std::string_view name) const {
    if (guarded(element)) return std::nullopt;
    auto value = parts_.accessibility->copyAttributeValue(element, name);
    if (!value) return std::nullopt;
    if (const auto* found = std::get_if<AccessibilityElement>(&*value)) return *found;
    return std::nullopt;
}

std::vector<AccessibilityElement> AccessibilitySemanticBridge::children(const AccessibilityElement& element) const {
    if (guarded(element)) return {};
    auto value = parts_.accessibility->copyAttributeValue(element, ax::childrenAttribute);
    if (!value) return {};
    if (auto* list = std::get_if<std::vector<AccessibilityElement>>(&*value)) return std::move(*list);
    return {};
}

std::optional<std::string> AccessibilitySemanticBridge::stringAttribute(const AccessibilityElement& element,
                                                                        std::string_view name) const {
    if (guarded(element)) return std::nullopt;
    auto value = parts_.accessibility->copyAttributeValue(element, name);
    if (!value) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&*value)) return textPrefix(*text, longestString);
    return std::nullopt;
}

std::optional<bool> AccessibilitySemanticBridge::boolAttribute(const AccessibilityElement& element,
                                                               std::string_view name) const {
    if (guarded(element)) return std::nullopt;
    auto value = parts_.accessibility->copyAttributeValue(element, name);
    if (!value) return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&*value)) return *flag;
    if (const auto* number = std::get_if<int64_t>(&*value)) return *number != 0;
    if (const auto* real = std::get_if<double>(&*value)) return *real != 0;
    return std::nullopt;
}

std::optional<int64_t> AccessibilitySemanticBridge::intAttribute(const AccessibilityElement& element,
                                                                 std::string_view name) const {
    if (guarded(element)) return std::nullopt;
    auto value = parts_.accessibility->copyAttributeValue(element, name);
    if (!value) return std::nullopt;
    if (const auto* number = std::get_if<int64_t>(&*value)) return *number;
    if (const auto* real = std::get_if<double>(&*value); real && std::isfinite(*real)) {
        return static_cast<int64_t>(*real);
    }
    return std::nullopt;
}

std::optional<bool> AccessibilitySemanticBridge::settable(const AccessibilityElement& element,
                                                          std::string_view name) const {
    if (guarded(element)) return std::nullopt;
    auto answer = parts_.accessibility->isAttributeSettable(element, name);
    if (!answer) return std::nullopt;
    return *answer;
}

std::optional<AccessibilityElement> AccessibilitySemanticBridge::submenu(const AccessibilityElement& item) const {
    const auto list = children(item);
    if (list.empty()) return std::nullopt;
    for (const auto& child : list) {
        if (guarded(child)) continue;
        if (stringAttribute(child, ax::roleAttribute) == menuRole) return child;
    }
    return list.front();
}

// ---- choosing the app ----------------------------------------------------------------------------

std::optional<RunningApplication> AccessibilitySemanticBridge::chooseApplication(
    const std::optional<std::string>& bundleID) const {
    auto& workspace = *parts_.workspace;
    const std::string wanted = bundleID ? trimmedText(*bundleID) : std::string();
    if (!wanted.empty()) {
        std::optional<RunningApplication> first;
        for (auto& app : workspace.runningApplications(wanted)) {
            if (app.isTerminated) continue;
            if (app.activationPolicy == ActivationPolicy::regular) return app;
            if (!first) first = app;
        }
        if (first) return first;
    }
    const auto front = workspace.frontmostApplication();
    if (front && !front->isTerminated && front->activationPolicy == ActivationPolicy::regular &&
        front->pid != ownPid_) {
        return front;
    }
    const auto owner = workspace.menuBarOwningApplication();
    if (owner && !owner->isTerminated && owner->pid != ownPid_) return owner;
    if (front && !front->isTerminated && (!offMain() || front->pid != ownPid_)) return front;
    return std::nullopt;
}

std::string AccessibilitySemanticBridge::applicationName(const std::optional<RunningApplication>& app,
                                                         const std::string& bundleID) {
    if (!app) return bundleID;
    if (app->localizedName) {
        auto name = trimmedText(*app->localizedName);
        if (!name.empty()) return name;
    }
    if (app->bundlePath && !app->bundlePath->empty()) {
        auto stem = std::filesystem::path(*app->bundlePath).stem().string();
        if (!stem.empty()) return stem;
    }
    return bundleID;
}

// ---- the menu bar --------------------------------------------------------------------------------

std::optional<std::string> AccessibilitySemanticBridge::shortcut(const AccessibilityElement& item) const {
    return SemPolicy::shortcutText({.cmdChar = stringAttribute(item, "AXMenuItemCmdChar"),
                                    .virtualKey = intAttribute(item, "AXMenuItemCmdVirtualKey"),
                                    .glyph = intAttribute(item, "AXMenuItemCmdGlyph"),
                                    .modifiers = intAttribute(item, "AXMenuItemCmdModifiers")});
}

std::vector<MacMenuItem> AccessibilitySemanticBridge::menuItems(const AccessibilityElement& menu, int level,
                                                                const std::string& parentID, int& budget) const {
    std::vector<MacMenuItem> items;
    if (level > deepestMenuLevel || budget < 1) return items;
    auto list = children(menu);
    if (list.size() > itemsPerMenu) list.resize(itemsPerMenu);
    for (size_t i = 0; i < list.size(); ++i) {
        if (budget < 1) break;
        const bool lastOfBudget = budget == 1;
        --budget;
        const auto& child = list[i];
        std::string id = parentID + "." + std::to_string(i);
        std::string title = trimmedText(stringAttribute(child, ax::titleAttribute).value_or(""));
        const bool enabled = boolAttribute(child, ax::enabledAttribute).value_or(true);
        std::vector<MacMenuItem> nested;
        if (!lastOfBudget && level < deepestMenuLevel) {
            if (auto sub = submenu(child)) nested = menuItems(*sub, level + 1, id, budget);
        }
        if (!title.empty() || !nested.empty()) {
            auto keys = nested.empty() ? shortcut(child) : std::nullopt;
            items.push_back({.id = std::move(id),
                             .title = std::move(title),
                             .shortcut = std::move(keys),
                             .isEnabled = enabled,
                             .children = std::move(nested)});
        } else if (!items.empty() && !items.back().isSeparator) {
            MacMenuItem separator;
            separator.id = std::move(id);
            separator.isSeparator = true;
            items.push_back(std::move(separator));
        }
    }
    while (!items.empty() && items.back().isSeparator) items.pop_back();
    return items;
}

MenuBarReading AccessibilitySemanticBridge::fetchMenuBarTree(const std::optional<std::string>& bundleID) {
    const auto app = chooseApplication(bundleID);
    const std::string given = bundleID.value_or("");
    if (!app) return {.bundleID = given};
    MenuBarReading reading{.bundleID = app->bundleIdentifier.value_or(given)};
    reading.appName = applicationName(app, reading.bundleID);
    if (!parts_.accessibility->isProcessTrusted() || (offMain() && app->pid == ownPid_)) return reading;
    const auto appElement = timed(parts_.accessibility->applicationElement(app->pid));
    const auto bar = elementAttribute(appElement, ax::menuBarAttribute);
    if (!bar) return reading;
    const auto top = children(*bar);
    int budget = menuNodeBudget;
    // The first menu is the system's own, unless it is the only one.
    for (size_t i = top.size() > 1 ? 1 : 0; i < top.size() && budget > 0; ++i) {
        --budget;
        const auto& child = top[i];
        std::string title = trimmedText(stringAttribute(child, ax::titleAttribute).value_or(""));
        const bool enabled = boolAttribute(child, ax::enabledAttribute).value_or(true);
        std::string id = std::to_string(i);
        std::vector<MacMenuItem> nested;
        if (auto sub = submenu(child)) nested = menuItems(*sub, 1, id, budget);
        if (title.empty() && nested.empty()) continue;
        if (title.empty()) title = reading.appName;
        reading.menus.push_back(
            {.id = std::move(id), .title = std::move(title), .isEnabled = enabled, .children = std::move(nested)});
    }
    return reading;
}

bool AccessibilitySemanticBridge::bringForward(int32_t pid) {
    auto main = parts_.runtime.mainQueue();
    auto raise = [workspace = parts_.workspace, pid] {
        (void)workspace->unhide(pid);
        (void)workspace->activate(pid, {.allWindows = true});
    };
    if (!offMain()) {
        raise();
        return true;
    }
    auto done = std::make_shared<WaitableValue<bool>>(parts_.runtime);
    main->async([done, raise] {
        raise();
        done->deliver(true);
    });
    if (!done->waitFor(mainQueueWait)) return false;
    // Give the app a moment to take the menu bar before its menus are walked.
    return parts_.runtime.makeSignal()->waitFor(activationPause) != WaitResult::stopped;
}

bool AccessibilitySemanticBridge::invokeMenuItem(const std::string& bundleID, const std::string& menuPathID) {
    if (!parts_.accessibility->isProcessTrusted()) return false;
    const auto path = SemPolicy::menuPath(menuPathID);
    if (!path) return false;
    const std::string wanted = trimmedText(bundleID);
    const auto app = chooseApplication(wanted.empty() ? std::nullopt : std::optional(wanted));
    if (!app || (offMain() && app->pid == ownPid_)) return false;
    if (!app->isActive && !bringForward(app->pid)) return false;
    const auto appElement = timed(parts_.accessibility->applicationElement(app->pid));
    auto current = elementAttribute(appElement, ax::menuBarAttribute);
    for (size_t depth = 0; current && depth < path->size(); ++depth) {
        const auto list = children(*current);
        const auto index = static_cast<uint64_t>((*path)[depth]);
        if (index >= list.size()) return false;
        if (depth + 1 == path->size()) {
            return parts_.accessibility->performAction(list[index], ax::pressAction).has_value();
        }
        current = submenu(list[index]);
    }
    return false;
}

// ---- the focused element -------------------------------------------------------------------------

std::optional<AccessibilityElement> AccessibilitySemanticBridge::focusedElement(
    const AccessibilityElement& app, const AccessibilityElement& systemWide) const {
    if (auto focused = elementAttribute(app, ax::focusedElementAttribute)) return focused;
    if (!offMain()) return elementAttribute(systemWide, ax::focusedElementAttribute);
    return std::nullopt;
}

bool AccessibilitySemanticBridge::hintOnce(int32_t pid) {
    std::lock_guard guard(lock_);
    const bool fresh = hintedElectronPIDs_.insert(pid).second;
    if (hintedElectronPIDs_.size() >= hintedResetSize) {
        hintedElectronPIDs_.clear();
        hintedElectronPIDs_.insert(pid);
    }
    return fresh;
}

bool AccessibilitySemanticBridge::isEditable(const AccessibilityElement& element, const std::string& role,
                                             const std::optional<std::string>& subrole,
                                             const std::string& bundleID) const {
    return SemPolicy::isEditableText(ElementReader(*this, element), role, subrole, bundleID);
}

std::optional<bool> AccessibilitySemanticBridge::editableAtPoint(Point point, bool editable,
                                                                 const std::string& bundleID) const {
    auto& accessibility = *parts_.accessibility;
    std::optional<AccessibilityElement> found;
    if (!offMain()) {
        auto hit = accessibility.elementAtPosition(accessibility.systemWideElement(), point);
        if (!hit) return editable;
        found = *hit;
    } else {
        std::optional<int32_t> owner;
        const auto list = parts_.windowServer->windowList({.onScreenOnly = true, .excludeDesktopElements = true});
        for (const auto& entry : list.value_or(std::vector<WindowListEntry>{})) {
            if (!entry.alpha || !(*entry.alpha > smallestProbeAlpha) || !entry.layer || *entry.layer < 0) continue;
            if (!entry.bounds || entry.bounds->width < 1 || entry.bounds->height < 1) continue;
            if (!entry.bounds->contains(point) || !entry.ownerPid || *entry.ownerPid <= 0) continue;
            owner = *entry.ownerPid;
            break;
        }
        if (!owner || *owner == ownPid_) return false;
        auto hit = accessibility.elementAtPosition(timed(accessibility.applicationElement(*owner)), point);
        if (!hit || hit->pid == ownPid_) return editable;
        found = *hit;
    }
    const auto element = timed(*found);
    const std::string role = stringAttribute(element, ax::roleAttribute).value_or("");
    if (SemPolicy::isNonTextRole(role)) return false;
    if (editable) return true;
    return isEditable(element, role, stringAttribute(element, ax::subroleAttribute), bundleID);
}

std::optional<FocusedElementState> AccessibilitySemanticBridge::inspectFocusedElement(
    std::optional<Point> screenPoint) {
    auto& accessibility = *parts_.accessibility;
    if (!accessibility.isProcessTrusted()) return std::nullopt;
    const auto systemWide = timed(accessibility.systemWideElement());
    auto appElement = elementAttribute(systemWide, ax::focusedApplicationAttribute);
    std::optional<RunningApplication> app;
    int32_t pid = 0;
    if (appElement) {
        timed(*appElement);
        if (appElement->pid > 0) {
            if (auto running = parts_.workspace->runningApplication(appElement->pid)) {
                app = running;
                pid = appElement->pid;
            }
        }
    }
    if (!app) {
        const auto front = parts_.workspace->frontmostApplication();
        if (front && !front->isTerminated) {
            app = front;
            pid = front->pid;
            appElement = timed(accessibility.applicationElement(pid));
        } else if (!appElement) {
            return std::nullopt;
        }
    }
    FocusedElementState state;
    state.appBundleID = app ? app->bundleIdentifier.value_or("") : std::string();
    state.appName = app ? applicationName(app, state.appBundleID) : std::string();
    if (offMain() && (pid == ownPid_ || appElement->pid == ownPid_)) {
        state.role = std::string(ax::windowRole);
        return state;
    }
    auto focused = focusedElement(*appElement, systemWide);
    if (pid > 0 && pid != ownPid_ && SemPolicy::isChromiumBased(state.appBundleID, state.appName)) {
        const auto role = focused ? stringAttribute(*focused, ax::roleAttribute) : std::nullopt;
        const bool asksTree = !focused || role == ax::windowRole || role == ax::applicationRole;
        // Chromium-based apps build their tree only when asked; once per app.
        if (asksTree && hintOnce(pid) &&
            accessibility.setAttributeValue(*appElement, ax::manualAccessibilityAttribute, true)) {
            if (auto again = focusedElement(*appElement, systemWide)) focused = again;
        }
    }
    if (!focused || guarded(*focused)) {
        state.role = std::string(ax::applicationRole);
        return state;
    }
    const auto element = timed(*focused);
    state.role = stringAttribute(element, ax::roleAttribute).value_or("AXUnknown");
    const auto subrole = stringAttribute(element, ax::subroleAttribute);
    bool editable = isEditable(element, state.role, subrole, state.appBundleID);
    if (screenPoint) editable = editableAtPoint(*screenPoint, editable, state.appBundleID).value_or(editable);
    state.isEditableText = editable;
    // A password field's text never leaves the host.
    if (subrole != secureFieldSubrole) {
        auto selected = trimmedText(stringAttribute(element, "AXSelectedText").value_or(""));
        if (!selected.empty()) state.selectedText = textPrefix(selected, longestSelectedText);
    }
    for (const auto name :
         {std::string_view("AXPlaceholderValue"), ax::titleAttribute, std::string_view("AXDescription")}) {
        auto text = trimmedText(stringAttribute(element, name).value_or(""));
        if (text.empty()) continue;
        state.placeholderOrTitle = textPrefix(text, longestPlaceholder);
        break;
    }
    return state;
}

}  // namespace orvane
