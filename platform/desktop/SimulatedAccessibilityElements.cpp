// The elements of the simulated accessibility layer: what each kind reads,
// writes and does once a call has been answered.
#include <algorithm>
#include <cmath>

#include "platform/desktop/SimulatedAccessibility.h"
#include "platform/desktop/SimulatedAccessibilityTokens.h"

namespace orvane {

namespace {

using ax_token::Button;
using ax_token::Tree;

constexpr std::string_view dockBundleID = "com.apple.dock";

std::unexpected<AccessibilityError> fail(AccessibilityError error) { return std::unexpected(error); }

AccessibilityValue toValue(const SceneAttributeValue& value) {
    return std::visit([](const auto& inner) { return AccessibilityValue(inner); }, value);
}

std::optional<SceneAttributeValue> fromValue(const AccessibilityValue& value) {
    if (const auto* flag = std::get_if<bool>(&value)) return SceneAttributeValue(*flag);
    if (const auto* number = std::get_if<int64_t>(&value)) return SceneAttributeValue(*number);
    if (const auto* real = std::get_if<double>(&value)) return SceneAttributeValue(*real);
    if (const auto* text = std::get_if<std::string>(&value)) return SceneAttributeValue(*text);
    if (const auto* point = std::get_if<Point>(&value)) return SceneAttributeValue(*point);
    if (const auto* size = std::get_if<Size>(&value)) return SceneAttributeValue(*size);
    return std::nullopt;
}

const SceneAttributeValue* findAttribute(const SceneElement& element, std::string_view name) {
    for (const auto& [key, value] : element.attributes) {
        if (key == name) return &value;
    }
    return nullptr;
}

size_t subtreeSize(const SceneElement& element) {
    size_t size = 1;
    for (const auto& child : element.children) size += subtreeSize(child);
    return size;
}

// One scene element found by its pre-order index, with its neighbours'
// indices.
struct Located {
    SceneElement* element = nullptr;
    std::optional<uint32_t> parent{};
    std::vector<uint32_t> children{};
};

bool locateIn(SceneElement& node, uint32_t index, std::optional<uint32_t> parent, uint32_t target, Located& out) {
    if (index == target) {
        out.element = &node;
        out.parent = parent;
        uint32_t child = index + 1;
        for (const auto& each : node.children) {
            out.children.push_back(child);
            child += static_cast<uint32_t>(subtreeSize(each));
        }
        return true;
    }
    uint32_t child = index + 1;
    for (auto& each : node.children) {
        const auto size = static_cast<uint32_t>(subtreeSize(each));
        if (target >= child && target < child + size) return locateIn(each, child, index, target, out);
        child += size;
    }
    return false;
}

// The element at an address in an app's trees; none when it is not there.
std::optional<Located> locate(SceneApp& app, ax_token::SceneAddress address) {
    Located found;
    if (address.tree == Tree::focusPath) {
        if (address.index >= app.focusPath.size()) return std::nullopt;
        found.element = &app.focusPath[address.index];
        if (address.index > 0) found.parent = address.index - 1;
        if (address.index + 1 < app.focusPath.size()) found.children.push_back(address.index + 1);
        return found;
    }
    auto& root = address.tree == Tree::menuBar ? app.menuBar : app.extrasMenuBar;
    if (!root || !locateIn(*root, 0, std::nullopt, address.index, found)) return std::nullopt;
    return found;
}

// The same in an app read in place; locate only reads.
std::optional<Located> locate(const SceneApp& app, ax_token::SceneAddress address) {
    return locate(const_cast<SceneApp&>(app), address);
}

std::vector<AccessibilityElement> elementsOf(int32_t pid, Tree tree, const std::vector<uint32_t>& indices) {
    std::vector<AccessibilityElement> elements;
    for (uint32_t index : indices) elements.push_back({pid, ax_token::sceneElement(tree, index)});
    return elements;
}

std::string_view buttonSubrole(Button button) {
    switch (button) {
        case Button::close: return "AXCloseButton";
        case Button::minimize: return "AXMinimizeButton";
        case Button::fullScreen: return "AXFullScreenButton";
    }
    return "";
}

bool hasButton(const SceneWindow& window, Button button) {
    switch (button) {
        case Button::close: return window.hasCloseButton;
        case Button::minimize: return window.hasMinimizeButton;
        case Button::fullScreen: return window.hasFullScreenButton;
    }
    return false;
}

std::optional<Rect> sceneFrame(const SceneElement& element) {
    const auto* position = findAttribute(element, "AXPosition");
    const auto* size = findAttribute(element, "AXSize");
    if (!position || !size || !std::holds_alternative<Point>(*position) || !std::holds_alternative<Size>(*size)) {
        return std::nullopt;
    }
    const auto& origin = std::get<Point>(*position);
    const auto& extent = std::get<Size>(*size);
    return Rect{origin.x, origin.y, extent.width, extent.height};
}

}  // namespace

// ---- dispatch by kind ----------------------------------------------------------------------------

std::expected<AccessibilityValue, AccessibilityError> SimulatedAccessibility::read(const AccessibilityElement& element,
                                                                                   std::string_view attribute) const {
    if (element.pid == 0) {
        if (element.token != ax_token::systemWide) return fail(AccessibilityError::invalidElement);
        return systemWideAttribute(attribute);
    }
    if (element.token == 0) return applicationAttribute(element.pid, attribute);
    if (element.token == ax_token::dockList) return dockListAttribute(element.pid, attribute);
    if (ax_token::isWindow(element.token)) return windowAttribute(element, attribute);
    if (ax_token::buttonAddress(element.token)) return buttonAttribute(element, attribute);
    if (ax_token::sceneAddress(element.token)) return sceneElementAttribute(element, attribute);
    if (ax_token::containerAddress(element.token)) return containerAttribute(element, attribute);
    return fail(AccessibilityError::invalidElement);
}

std::expected<bool, AccessibilityError> SimulatedAccessibility::settable(const AccessibilityElement& element,
                                                                         std::string_view attribute) const {
    if (auto readable = read(element, accessibility::roleAttribute); !readable) {
        return std::unexpected(readable.error());
    }
    if (element.token == 0 && element.pid != 0) {
        return attribute == accessibility::enhancedUserInterfaceAttribute ||
               attribute == accessibility::manualAccessibilityAttribute ||
               attribute == accessibility::frontmostAttribute;
    }
    if (ax_token::isWindow(element.token)) {
        auto window = windowFor(element);
        if (!window) return std::unexpected(window.error());
        const auto owner = model_->app(element.pid);
        const auto behaviour = owner ? owner->accessibility : AccessibilityBehaviour{};
        if (attribute == accessibility::positionAttribute) return !behaviour.refusesPosition;
        if (attribute == accessibility::sizeAttribute) return !behaviour.refusesSize;
        if (attribute == accessibility::fullScreenAttribute) return window->hasFullScreenButton;
        return attribute == accessibility::mainAttribute || attribute == accessibility::focusedAttribute ||
               attribute == accessibility::minimizedAttribute;
    }
    if (auto address = ax_token::sceneAddress(element.token)) {
        std::optional<bool> isSettable;
        model_->readApp(element.pid, [&](const SceneApp& app) {
            if (auto found = locate(app, *address)) {
                const auto& names = found->element->settableAttributes;
                isSettable = std::find(names.begin(), names.end(), attribute) != names.end();
            }
        });
        if (!isSettable) return fail(AccessibilityError::invalidElement);
        return *isSettable;
    }
    return false;
}

std::expected<void, AccessibilityError> SimulatedAccessibility::write(const AccessibilityElement& element,
                                                                      std::string_view attribute,
                                                                      const AccessibilityValue& value) {
    if (element.token == 0 && element.pid != 0) {
        const auto* flag = std::get_if<bool>(&value);
        if (attribute == accessibility::frontmostAttribute) {
            if (!flag) return fail(AccessibilityError::illegalArgument);
            if (*flag) model_->activateApp(element.pid, false);
            return {};
        }
        if (attribute == accessibility::enhancedUserInterfaceAttribute ||
            attribute == accessibility::manualAccessibilityAttribute) {
            if (!flag) return fail(AccessibilityError::illegalArgument);
            std::lock_guard guard(mutex_);
            appFlags_[{element.pid, std::string(attribute)}] = *flag;
            return {};
        }
        return fail(AccessibilityError::attributeUnsupported);
    }
    if (ax_token::isWindow(element.token)) return writeWindow(element, attribute, value);
    if (auto address = ax_token::sceneAddress(element.token)) {
        auto converted = fromValue(value);
        if (!converted) return fail(AccessibilityError::illegalArgument);
        std::optional<AccessibilityError> error;
        model_->updateApp(element.pid, [&](SceneApp& app) {
            auto found = locate(app, *address);
            if (!found) {
                error = AccessibilityError::invalidElement;
                return;
            }
            auto& target = *found->element;
            const auto& names = target.settableAttributes;
            if (std::find(names.begin(), names.end(), attribute) == names.end()) {
                error = AccessibilityError::attributeUnsupported;
                return;
            }
            auto stored = std::find_if(target.attributes.begin(), target.attributes.end(),
                                       [attribute](const auto& entry) { return entry.first == attribute; });
            if (stored == target.attributes.end()) {
                stored = target.attributes.insert(target.attributes.end(), {std::string(attribute), *converted});
            } else {
                stored->second = *converted;
            }
            // A new value of the focused field is an effect the journal keeps.
            const auto* text = std::get_if<std::string>(&stored->second);
            if (text != nullptr && attribute == accessibility::valueAttribute && address->tree == Tree::focusPath &&
                address->index + 1 == app.focusPath.size()) {
                model_->journal().fieldValue(element.pid, *text);
            }
        });
        if (error) return fail(*error);
        return {};
    }
    if (element.pid == 0 || element.token == ax_token::dockList || ax_token::buttonAddress(element.token)) {
        return fail(AccessibilityError::attributeUnsupported);
    }
    return fail(AccessibilityError::invalidElement);
}

std::expected<std::vector<std::string>, AccessibilityError> SimulatedAccessibility::actions(
    const AccessibilityElement& element) const {
    if (auto readable = read(element, accessibility::roleAttribute); !readable) {
        return std::unexpected(readable.error());
    }
    if (ax_token::isWindow(element.token)) {
        auto window = windowFor(element);
        if (!window) return std::unexpected(window.error());
        std::vector<std::string> names{std::string(accessibility::raiseAction)};
        names.insert(names.end(), window->actions.begin(), window->actions.end());
        return names;
    }
    if (ax_token::buttonAddress(element.token)) {
        return std::vector<std::string>{std::string(accessibility::pressAction)};
    }
    if (auto address = ax_token::sceneAddress(element.token)) {
        auto app = model_->app(element.pid);
        auto found = app ? locate(*app, *address) : std::nullopt;
        if (!found) return fail(AccessibilityError::invalidElement);
        return found->element->actions;
    }
    return std::vector<std::string>{};
}

std::expected<void, AccessibilityError> SimulatedAccessibility::act(const AccessibilityElement& element,
                                                                    std::string_view action) {
    if (ax_token::isWindow(element.token)) {
        auto window = windowFor(element);
        if (!window) return std::unexpected(window.error());
        const bool listed = std::find(window->actions.begin(), window->actions.end(), action) != window->actions.end();
        if (listed && (action == "AXClose" || action == "AXCancel")) {
            const auto owner = model_->app(element.pid);
            if (action == "AXClose" && owner && !owner->accessibility.closesOnCloseButton) return {};
            model_->recordEvent({DesktopEvent::Kind::close, element.pid, window->number});
            model_->closeWindow(window->number);
            return {};
        }
        if (listed) return {};
        if (action != accessibility::raiseAction) return fail(AccessibilityError::actionUnsupported);
        if (!model_->raiseWindow(window->number)) return fail(AccessibilityError::invalidElement);
        model_->recordEvent({DesktopEvent::Kind::raise, element.pid, window->number});
        return {};
    }
    if (ax_token::buttonAddress(element.token)) {
        if (action != accessibility::pressAction) return fail(AccessibilityError::actionUnsupported);
        return pressButton(element);
    }
    if (auto address = ax_token::sceneAddress(element.token)) {
        auto app = model_->app(element.pid);
        auto found = app ? locate(*app, *address) : std::nullopt;
        if (!found) return fail(AccessibilityError::invalidElement);
        const auto& names = found->element->actions;
        if (std::find(names.begin(), names.end(), action) == names.end()) {
            return fail(AccessibilityError::actionUnsupported);
        }
        const auto* enabled = findAttribute(*found->element, accessibility::enabledAttribute);
        if (enabled && std::holds_alternative<bool>(*enabled) && !std::get<bool>(*enabled)) {
            return fail(AccessibilityError::cannotComplete);
        }
        if (action == accessibility::pressAction && found->element->pressOpensWindowAfter) {
            model_->openWindowLater(element.pid, *found->element->pressOpensWindowAfter);
        }
        return {};
    }
    if (element.pid == 0 || element.token == 0 || element.token == ax_token::dockList) {
        return fail(AccessibilityError::actionUnsupported);
    }
    return fail(AccessibilityError::invalidElement);
}

std::expected<AccessibilityElement, AccessibilityError> SimulatedAccessibility::hitTest(
    const AccessibilityElement& element, Point point) const {
    const bool systemWide = element.pid == 0 && element.token == ax_token::systemWide;
    if (!systemWide && element.token != 0) return fail(AccessibilityError::illegalArgument);
    for (const auto& window : model_->windows()) {
        if (!systemWide && window.ownerPid != element.pid) continue;
        if (!model_->windowVisible(window.number) || !window.bounds.contains(point)) continue;
        const AccessibilityElement windowElement{window.ownerPid, window.number};
        if (window.layer != 0) return AccessibilityElement{window.ownerPid, 0};
        auto app = model_->app(window.ownerPid);
        if (app && focusedWindow(window.ownerPid) == windowElement) {
            for (size_t i = app->focusPath.size(); i-- > 0;) {
                auto frame = sceneFrame(app->focusPath[i]);
                if (frame && frame->contains(point)) {
                    return AccessibilityElement{window.ownerPid,
                                                ax_token::sceneElement(Tree::focusPath, static_cast<uint32_t>(i))};
                }
            }
        }
        return windowElement;
    }
    return fail(AccessibilityError::noValue);
}

// ---- the app, the system and the Dock ------------------------------------------------------------

std::optional<AccessibilityElement> SimulatedAccessibility::focusedWindow(int32_t pid) const {
    if (auto number = model_->frontVisibleWindow(pid)) return AccessibilityElement{pid, *number};
    return std::nullopt;
}

std::expected<AccessibilityValue, AccessibilityError> SimulatedAccessibility::applicationAttribute(
    int32_t pid, std::string_view attribute) const {
    // What the answers need, read in place: an app's record holds its menu
    // trees, too much to copy for each read.
    struct AppFacts {
        std::string name;
        bool isHidden = false;
        bool isDock = false;
        bool listsWindows = false;
        size_t focusPathSize = 0;
        bool hasMenuBar = false;
        bool hasExtrasMenuBar = false;
    };
    AppFacts facts;
    const AppFacts* app = nullptr;
    model_->readApp(pid, [&](const SceneApp& scene_app) {
        if (scene_app.isTerminated) return;
        facts = {.name = scene_app.name,
                 .isHidden = scene_app.isHidden,
                 .isDock = scene_app.bundleID == dockBundleID,
                 .listsWindows = scene_app.accessibility.listsWindows,
                 .focusPathSize = scene_app.focusPath.size(),
                 .hasMenuBar = scene_app.menuBar.has_value(),
                 .hasExtrasMenuBar = scene_app.extrasMenuBar.has_value()};
        app = &facts;
    });
    if (!app) return fail(AccessibilityError::invalidElement);
    if (attribute == accessibility::roleAttribute)
        return AccessibilityValue(std::string(accessibility::applicationRole));
    if (attribute == accessibility::titleAttribute) return AccessibilityValue(app->name);
    if (attribute == accessibility::frontmostAttribute) return AccessibilityValue(model_->frontmostPid() == pid);
    if (attribute == "AXHidden") return AccessibilityValue(app->isHidden);
    const bool children = attribute == accessibility::childrenAttribute;
    if (children && app->isDock) {
        if (!model_->dockListFrame()) return AccessibilityValue(std::vector<AccessibilityElement>{});
        return AccessibilityValue(std::vector<AccessibilityElement>{{pid, ax_token::dockList}});
    }
    if (attribute == accessibility::mainWindowAttribute || attribute == accessibility::focusedWindowAttribute) {
        auto focused = focusedWindow(pid);
        if (!focused) return fail(AccessibilityError::noValue);
        return AccessibilityValue(*focused);
    }
    if (attribute == accessibility::focusedElementAttribute) {
        if (app->focusPathSize != 0) {
            const auto last = static_cast<uint32_t>(app->focusPathSize - 1);
            return AccessibilityValue(AccessibilityElement{pid, ax_token::sceneElement(Tree::focusPath, last)});
        }
        auto focused = focusedWindow(pid);
        if (!focused) return fail(AccessibilityError::noValue);
        return AccessibilityValue(*focused);
    }
    if (attribute == accessibility::menuBarAttribute || attribute == accessibility::extrasMenuBarAttribute) {
        const bool menu = attribute == accessibility::menuBarAttribute;
        if (!(menu ? app->hasMenuBar : app->hasExtrasMenuBar)) return fail(AccessibilityError::noValue);
        return AccessibilityValue(
            AccessibilityElement{pid, ax_token::sceneElement(menu ? Tree::menuBar : Tree::extrasMenuBar, 0)});
    }
    if (attribute == accessibility::enhancedUserInterfaceAttribute ||
        attribute == accessibility::manualAccessibilityAttribute) {
        return AccessibilityValue(appFlag(pid, attribute).value_or(false));
    }
    if (!children && attribute != accessibility::windowsAttribute) {
        return fail(AccessibilityError::attributeUnsupported);
    }
    std::vector<AccessibilityElement> elements;
    if (!children && !app->listsWindows) return AccessibilityValue(std::move(elements));
    const uint32_t space = model_->activeSpace();
    model_->readWindows([pid, space, &elements](const SceneWindow& window) {
        if (window.ownerPid == pid && window.layer == 0 && (window.space == 0 || window.space == space)) {
            elements.push_back({pid, window.number});
        }
    });
    return AccessibilityValue(std::move(elements));
}

std::expected<AccessibilityValue, AccessibilityError> SimulatedAccessibility::systemWideAttribute(
    std::string_view attribute) const {
    if (attribute == accessibility::roleAttribute)
        return AccessibilityValue(std::string(accessibility::systemWideRole));
    const int32_t front = model_->frontmostPid();
    if (attribute == accessibility::focusedApplicationAttribute) {
        if (front == 0) return fail(AccessibilityError::noValue);
        return AccessibilityValue(applicationElement(front));
    }
    if (attribute == accessibility::focusedElementAttribute) {
        if (front == 0) return fail(AccessibilityError::noValue);
        return applicationAttribute(front, attribute);
    }
    return fail(AccessibilityError::attributeUnsupported);
}

std::expected<AccessibilityValue, AccessibilityError> SimulatedAccessibility::dockListAttribute(
    int32_t pid, std::string_view attribute) const {
    auto app = model_->app(pid);
    auto frame = model_->dockListFrame();
    if (!app || app->isTerminated || app->bundleID != dockBundleID || !frame) {
        return fail(AccessibilityError::invalidElement);
    }
    if (attribute == accessibility::roleAttribute) return AccessibilityValue(std::string(accessibility::listRole));
    if (attribute == accessibility::positionAttribute) return AccessibilityValue(frame->origin());
    if (attribute == accessibility::sizeAttribute) return AccessibilityValue(frame->size());
    return fail(AccessibilityError::attributeUnsupported);
}

// ---- windows and their buttons -------------------------------------------------------------------

// A template, so that the read is called directly; the model's callback
// captures one pointer and so needs no allocation of its own.
template <typename Read>
std::expected<void, AccessibilityError> SimulatedAccessibility::readWindow(const AccessibilityElement& element,
                                                                           Read&& read) const {
    uint64_t number = element.token;
    if (auto button = ax_token::buttonAddress(element.token)) number = button->number;
    if (auto container = ax_token::containerAddress(element.token)) number = container->number;
    if (!ax_token::isWindow(number)) return fail(AccessibilityError::invalidElement);
    struct Visit {
        int32_t pid;
        Read& read;
        bool owned = false;
    } visit{element.pid, read};
    model_->readWindow(static_cast<uint32_t>(number), [&visit](const SceneWindow& window) {
        if (window.ownerPid != visit.pid) return;
        visit.owned = true;
        visit.read(window);
    });
    if (!visit.owned) return fail(AccessibilityError::invalidElement);
    return {};
}

std::expected<SceneWindow, AccessibilityError> SimulatedAccessibility::windowFor(
    const AccessibilityElement& element) const {
    if (!model_->accessibilityTrusted()) return fail(AccessibilityError::apiDisabled);
    std::optional<SceneWindow> copy;
    if (auto found = readWindow(element, [&copy](const SceneWindow& window) { copy = window; }); !found) {
        return std::unexpected(found.error());
    }
    return std::move(*copy);
}

std::expected<AccessibilityValue, AccessibilityError> SimulatedAccessibility::windowAttribute(
    const AccessibilityElement& element, std::string_view attribute) const {
    namespace ax = accessibility;
    // The common reads take their one field in place; copying the window
    // (its title, actions and containers) for each of them would cost more
    // than the read. The call has been answered, so the trust is checked.
    std::optional<std::expected<AccessibilityValue, AccessibilityError>> plain;
    if (auto found = readWindow(element,
                                [&](const SceneWindow& window) {
                                    if (attribute == ax::roleAttribute) {
                                        plain = AccessibilityValue(std::string(ax::windowRole));
                                    } else if (attribute == ax::subroleAttribute) {
                                        if (window.subrole.empty()) {
                                            plain = fail(AccessibilityError::noValue);
                                        } else {
                                            plain = AccessibilityValue(window.subrole);
                                        }
                                    } else if (attribute == ax::positionAttribute) {
                                        plain = AccessibilityValue(window.bounds.origin());
                                    } else if (attribute == ax::sizeAttribute) {
                                        plain = AccessibilityValue(window.bounds.size());
                                    } else if (attribute == ax::titleAttribute) {
                                        plain = AccessibilityValue(window.title);
                                    } else if (attribute == ax::minimizedAttribute) {
                                        plain = AccessibilityValue(window.isMinimised);
                                    } else if (attribute == ax::fullScreenAttribute) {
                                        plain = AccessibilityValue(window.isFullScreen);
                                    } else if (attribute == ax::parentAttribute) {
                                        plain = AccessibilityValue(applicationElement(element.pid));
                                    }
                                });
        !found) {
        return std::unexpected(found.error());
    }
    if (plain) return std::move(*plain);
    if (attribute == ax::mainAttribute || attribute == ax::focusedAttribute) {
        const bool focused = focusedWindow(element.pid) == element;
        if (attribute == ax::mainAttribute) return AccessibilityValue(focused);
        return AccessibilityValue(focused && model_->frontmostPid() == element.pid);
    }
    auto window = windowFor(element);
    if (!window) return std::unexpected(window.error());
    const std::pair<std::string_view, Button> buttons[] = {{ax::closeButtonAttribute, Button::close},
                                                           {ax::minimizeButtonAttribute, Button::minimize},
                                                           {ax::fullScreenButtonAttribute, Button::fullScreen}};
    const bool nestedClose = !window->closeButtonContainers.empty();
    if (attribute == ax::childrenAttribute) {
        std::vector<AccessibilityElement> children;
        for (const auto& [name, button] : buttons) {
            if (nestedClose && button == Button::close) continue;
            if (hasButton(*window, button))
                children.push_back({element.pid, ax_token::windowButton(window->number, button)});
        }
        if (nestedClose) children.push_back({element.pid, ax_token::windowContainer(window->number, 1)});
        return AccessibilityValue(std::move(children));
    }
    for (const auto& [name, button] : buttons) {
        if (attribute != name) continue;
        if (!hasButton(*window, button) || (nestedClose && button == Button::close)) {
            return fail(AccessibilityError::noValue);
        }
        return AccessibilityValue(AccessibilityElement{element.pid, ax_token::windowButton(window->number, button)});
    }
    return fail(AccessibilityError::attributeUnsupported);
}

std::expected<AccessibilityValue, AccessibilityError> SimulatedAccessibility::buttonAttribute(
    const AccessibilityElement& element, std::string_view attribute) const {
    auto window = windowFor(element);
    if (!window) return std::unexpected(window.error());
    const auto button = ax_token::buttonAddress(element.token)->button;
    if (!hasButton(*window, button)) return fail(AccessibilityError::invalidElement);
    if (attribute == accessibility::roleAttribute) return AccessibilityValue(std::string(accessibility::buttonRole));
    if (attribute == accessibility::subroleAttribute) return AccessibilityValue(std::string(buttonSubrole(button)));
    if (attribute == accessibility::enabledAttribute) {
        return AccessibilityValue(button != Button::close || window->closeButtonEnabled);
    }
    if (attribute == accessibility::parentAttribute) {
        return AccessibilityValue(AccessibilityElement{element.pid, window->number});
    }
    return fail(AccessibilityError::attributeUnsupported);
}

std::expected<AccessibilityValue, AccessibilityError> SimulatedAccessibility::containerAttribute(
    const AccessibilityElement& element, std::string_view attribute) const {
    auto window = windowFor(element);
    if (!window) return std::unexpected(window.error());
    const uint8_t level = ax_token::containerAddress(element.token)->level;
    const auto& roles = window->closeButtonContainers;
    if (level > roles.size()) return fail(AccessibilityError::invalidElement);
    namespace ax = accessibility;
    if (attribute == ax::roleAttribute) return AccessibilityValue(roles[level - 1]);
    if (attribute == ax::subroleAttribute) return fail(AccessibilityError::noValue);
    if (attribute == ax::childrenAttribute) {
        const uint64_t inner = level == roles.size() ? ax_token::windowButton(window->number, Button::close)
                                                     : ax_token::windowContainer(window->number, level + 1);
        std::vector<AccessibilityElement> children;
        if (level < roles.size() || hasButton(*window, Button::close)) children.push_back({element.pid, inner});
        return AccessibilityValue(std::move(children));
    }
    return fail(AccessibilityError::attributeUnsupported);
}

std::expected<void, AccessibilityError> SimulatedAccessibility::pressButton(const AccessibilityElement& element) {
    auto window = windowFor(element);
    if (!window) return std::unexpected(window.error());
    const auto button = ax_token::buttonAddress(element.token)->button;
    if (!hasButton(*window, button)) return fail(AccessibilityError::invalidElement);
    const auto owner = model_->app(element.pid);
    const auto behaviour = owner ? owner->accessibility : AccessibilityBehaviour{};
    switch (button) {
        case Button::close:
            if (!window->closeButtonEnabled) return fail(AccessibilityError::cannotComplete);
            if (!behaviour.closesOnCloseButton) return {};
            model_->recordEvent({DesktopEvent::Kind::close, element.pid, window->number});
            model_->closeWindow(window->number);
            return {};
        case Button::minimize:
            model_->recordEvent({DesktopEvent::Kind::minimise, element.pid, window->number});
            model_->setWindowMinimised(window->number, true);
            return {};
        case Button::fullScreen: model_->requestFullScreen(window->number, !window->isFullScreen); return {};
    }
    return {};
}

std::expected<void, AccessibilityError> SimulatedAccessibility::writeWindow(const AccessibilityElement& element,
                                                                            std::string_view attribute,
                                                                            const AccessibilityValue& value) {
    auto window = windowFor(element);
    if (!window) return std::unexpected(window.error());
    namespace ax = accessibility;
    if (attribute == ax::positionAttribute) {
        const auto* origin = std::get_if<Point>(&value);
        if (!origin || !std::isfinite(origin->x) || !std::isfinite(origin->y)) {
            return fail(AccessibilityError::illegalArgument);
        }
        if (!model_->requestWindowFrame(window->number, *origin, std::nullopt)) {
            return fail(AccessibilityError::cannotComplete);
        }
        return {};
    }
    if (attribute == ax::sizeAttribute) {
        const auto* size = std::get_if<Size>(&value);
        if (!size || !(size->width >= 0 && size->height >= 0) || !std::isfinite(size->width) ||
            !std::isfinite(size->height)) {
            return fail(AccessibilityError::illegalArgument);
        }
        if (!model_->requestWindowFrame(window->number, std::nullopt, *size)) {
            return fail(AccessibilityError::cannotComplete);
        }
        return {};
    }
    const auto* flag = std::get_if<bool>(&value);
    if (attribute == ax::mainAttribute || attribute == ax::focusedAttribute) {
        if (!flag) return fail(AccessibilityError::illegalArgument);
        const auto kind = attribute == ax::mainAttribute ? DesktopEvent::Kind::setMain : DesktopEvent::Kind::setFocused;
        if (*flag) model_->recordEvent({kind, element.pid, window->number});
        return {};
    }
    if (attribute == ax::minimizedAttribute) {
        if (!flag) return fail(AccessibilityError::illegalArgument);
        if (!model_->setWindowMinimised(window->number, *flag)) return fail(AccessibilityError::invalidElement);
        return {};
    }
    if (attribute == ax::fullScreenAttribute) {
        if (!flag) return fail(AccessibilityError::illegalArgument);
        if (!window->hasFullScreenButton) return fail(AccessibilityError::attributeUnsupported);
        if (!model_->requestFullScreen(window->number, *flag)) return fail(AccessibilityError::invalidElement);
        return {};
    }
    return fail(AccessibilityError::attributeUnsupported);
}

// ---- scene elements --------------------------------------------------------------------------------

std::expected<AccessibilityValue, AccessibilityError> SimulatedAccessibility::sceneElementAttribute(
    const AccessibilityElement& element, std::string_view attribute) const {
    const auto address = *ax_token::sceneAddress(element.token);
    // What the answer needs, read in place: copying an app with a large
    // menu tree for every query would make big trees crawl.
    std::optional<Located> found;
    std::string role;
    std::optional<SceneAttributeValue> value;
    model_->readApp(element.pid, [&](const SceneApp& app) {
        found = locate(app, address);
        if (!found) return;
        role = found->element->role;
        if (const auto* own = findAttribute(*found->element, attribute)) value = *own;
        found->element = nullptr;  // points into the model; not used past the lock
    });
    if (!found) return fail(AccessibilityError::invalidElement);
    if (attribute == accessibility::roleAttribute) return AccessibilityValue(role);
    if (attribute == accessibility::childrenAttribute) {
        return AccessibilityValue(elementsOf(element.pid, address.tree, found->children));
    }
    if (attribute == accessibility::parentAttribute) {
        if (found->parent) {
            return AccessibilityValue(
                AccessibilityElement{element.pid, ax_token::sceneElement(address.tree, *found->parent)});
        }
        if (address.tree == Tree::focusPath) {
            if (auto window = focusedWindow(element.pid)) return AccessibilityValue(*window);
        }
        return AccessibilityValue(applicationElement(element.pid));
    }
    if (!value) return fail(AccessibilityError::attributeUnsupported);
    return toValue(*value);
}

}  // namespace orvane
