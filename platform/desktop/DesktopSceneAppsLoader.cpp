#include "platform/desktop/DesktopSceneAppsLoader.h"

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane::scene_apps {

namespace {

using json::Json;

std::unexpected<SceneError> failure(SceneErrorKind kind, std::string where, std::string detail) {
    return std::unexpected(SceneError{kind, std::move(where), std::move(detail)});
}

std::unexpected<SceneError> wrongType(const std::string& where, std::string_view expected) {
    return failure(SceneErrorKind::invalidField, where, fmt::format("expected {}", expected));
}

const Json* member(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::expected<std::string, SceneError> text(const Json& value, const std::string& where) {
    if (!value.is_string()) return wrongType(where, "text");
    const auto& string = value.get_ref<const std::string&>();
    if (string.size() > Limits::maxTextBytes) return failure(SceneErrorKind::tooLarge, where, "text too long");
    return string;
}

std::expected<bool, SceneError> flag(const Json& object, std::string_view key, bool fallback,
                                     const std::string& where) {
    const Json* value = member(object, key);
    if (!value) return fallback;
    if (!value->is_boolean()) return wrongType(where + "." + std::string(key), "a Boolean");
    return value->get<bool>();
}

std::expected<std::optional<int64_t>, SceneError> milliseconds(const Json& object, std::string_view key,
                                                               const std::string& where) {
    const Json* value = member(object, key);
    if (!value) return std::optional<int64_t>();
    if (!value->is_number_integer()) return wrongType(where + "." + std::string(key), "whole milliseconds");
    const auto ms = value->get<int64_t>();
    if (ms < 0 || ms > Limits::maxDelayMs) {
        return failure(SceneErrorKind::invalidValue, where + "." + std::string(key), "out of range");
    }
    return ms;
}

std::expected<std::vector<std::string>, SceneError> texts(const Json& value, const std::string& where, size_t limit) {
    if (!value.is_array()) return wrongType(where, "an array of text");
    if (value.size() > limit) return failure(SceneErrorKind::tooLarge, where, "too many entries");
    std::vector<std::string> out;
    for (size_t i = 0; i < value.size(); ++i) {
        auto entry = text(value[i], fmt::format("{}[{}]", where, i));
        if (!entry) return std::unexpected(entry.error());
        out.push_back(std::move(*entry));
    }
    return out;
}

bool finite(double value) { return std::isfinite(value) && std::fabs(value) <= SceneLimits::maxCoordinate; }

std::expected<SceneAttributeValue, SceneError> attributeValue(const Json& value, const std::string& where) {
    if (value.is_boolean()) return SceneAttributeValue(value.get<bool>());
    if (value.is_number_integer()) return SceneAttributeValue(value.get<int64_t>());
    if (value.is_number()) {
        const double real = value.get<double>();
        if (!std::isfinite(real)) return failure(SceneErrorKind::invalidValue, where, "not finite");
        return SceneAttributeValue(real);
    }
    if (value.is_string()) {
        auto string = text(value, where);
        if (!string) return std::unexpected(string.error());
        return SceneAttributeValue(std::move(*string));
    }
    if (value.is_object() && value.size() == 2) {
        auto number = [&value](const char* key) -> std::optional<double> {
            auto found = value.find(key);
            if (found == value.end() || !found->is_number()) return std::nullopt;
            const double real = found->get<double>();
            return finite(real) ? std::optional(real) : std::nullopt;
        };
        if (auto x = number("x"), y = number("y"); x && y) return SceneAttributeValue(Point{*x, *y});
        if (auto w = number("width"), h = number("height"); w && h && *w >= 0 && *h >= 0) {
            return SceneAttributeValue(Size{*w, *h});
        }
    }
    return wrongType(where, "a Boolean, number, text, point or size");
}

std::expected<SceneElement, SceneError> element(const Json& value, const std::string& where, size_t depth,
                                                size_t& count) {
    if (!value.is_object()) return wrongType(where, "an element object");
    if (depth > Limits::maxDepth) return failure(SceneErrorKind::tooLarge, where, "elements nested too deep");
    if (++count > Limits::maxElementsPerTree) return failure(SceneErrorKind::tooLarge, where, "too many elements");
    SceneElement out;
    if (const Json* role = member(value, "role")) {
        auto decoded = text(*role, where + ".role");
        if (!decoded) return std::unexpected(decoded.error());
        out.role = std::move(*decoded);
    }
    if (const Json* attributes = member(value, "attributes")) {
        if (!attributes->is_object()) return wrongType(where + ".attributes", "an object");
        if (attributes->size() > Limits::maxAttributes) {
            return failure(SceneErrorKind::tooLarge, where + ".attributes", "too many attributes");
        }
        for (const auto& [name, raw] : attributes->items()) {
            if (name.size() > Limits::maxTextBytes) return failure(SceneErrorKind::tooLarge, where, "name too long");
            auto decoded = attributeValue(raw, where + ".attributes." + name);
            if (!decoded) return std::unexpected(decoded.error());
            out.attributes.emplace_back(name, std::move(*decoded));
        }
    }
    for (auto [key, target] : {std::pair{"settable", &out.settableAttributes}, std::pair{"actions", &out.actions}}) {
        if (const Json* names = member(value, key)) {
            auto decoded = texts(*names, where + "." + key, Limits::maxAttributes);
            if (!decoded) return std::unexpected(decoded.error());
            *target = std::move(*decoded);
        }
    }
    auto opens = milliseconds(value, "pressOpensWindowMs", where);
    if (!opens) return std::unexpected(opens.error());
    if (*opens) out.pressOpensWindowAfter = std::chrono::milliseconds(**opens);
    if (const Json* children = member(value, "children")) {
        if (!children->is_array()) return wrongType(where + ".children", "an array");
        for (size_t i = 0; i < children->size(); ++i) {
            auto child = element((*children)[i], fmt::format("{}.children[{}]", where, i), depth + 1, count);
            if (!child) return std::unexpected(child.error());
            out.children.push_back(std::move(*child));
        }
    }
    return out;
}

std::expected<std::optional<SceneElement>, SceneError> tree(const Json& object, std::string_view key,
                                                            const std::string& where) {
    const Json* value = member(object, key);
    if (!value) return std::optional<SceneElement>();
    size_t count = 0;
    auto decoded = element(*value, where + "." + std::string(key), 0, count);
    if (!decoded) return std::unexpected(decoded.error());
    return std::optional(std::move(*decoded));
}

size_t treeSize(const SceneElement& element, size_t depth, bool& tooDeep) {
    if (depth > Limits::maxDepth) tooDeep = true;
    size_t size = 1;
    for (const auto& child : element.children) size += treeSize(child, depth + 1, tooDeep);
    return size;
}

std::expected<SceneInstalledApp, SceneError> installedApp(const Json& value, const std::string& where) {
    if (!value.is_object()) return wrongType(where, "an object");
    SceneInstalledApp app;
    for (auto [key, target] : {std::pair{"bundleID", &app.bundleID}, std::pair{"name", &app.name},
                               std::pair{"bundlePath", &app.bundlePath}}) {
        const Json* field = member(value, key);
        if (!field) continue;
        auto decoded = text(*field, where + "." + key);
        if (!decoded) return std::unexpected(decoded.error());
        *target = std::move(*decoded);
    }
    if (app.bundleID.empty()) return failure(SceneErrorKind::invalidField, where + ".bundleID", "missing");
    if (auto found = value.find("launchMs"); found != value.end()) {
        if (found->is_null()) {
            app.launchTime.reset();
        } else {
            auto ms = milliseconds(value, "launchMs", where);
            if (!ms) return std::unexpected(ms.error());
            app.launchTime = std::chrono::milliseconds(**ms);
        }
    }
    if (const Json* window = member(value, "window")) {
        json::ObjectReader reader(*window);
        app.firstWindowBounds = {reader.required<double>("x"), reader.required<double>("y"),
                                 reader.required<double>("width"), reader.required<double>("height")};
        if (!reader.ok()) return failure(SceneErrorKind::invalidField, where + ".window", reader.error()->description);
    }
    return app;
}

std::expected<void, SceneError> prompts(const Json& value, ScenePrompts& out) {
    const std::string where = "prompts";
    if (!value.is_object()) return wrongType(where, "an object");
    for (auto [key, target, fallback] : {std::tuple{"accessibility", &out.accessibilityGranted, false},
                                         std::tuple{"screenRecording", &out.screenRecordingGranted, false},
                                         std::tuple{"urlsOpen", &out.urlsOpen, true},
                                         std::tuple{"pasteboardRefusesItems", &out.pasteboardRefusesItems, false}}) {
        auto decoded = flag(value, key, fallback, where);
        if (!decoded) return std::unexpected(decoded.error());
        *target = *decoded;
    }
    if (const Json* names = member(value, "dockNotifications")) {
        auto decoded = texts(*names, where + ".dockNotifications", Limits::maxListEntries);
        if (!decoded) return std::unexpected(decoded.error());
        out.dockNotifications = std::move(*decoded);
    }
    return {};
}

}  // namespace

std::expected<void, SceneError> decodeApp(const Json& value, const std::string& where, SceneApp& app) {
    if (const Json* path = member(value, "bundlePath")) {
        auto decoded = text(*path, where + ".bundlePath");
        if (!decoded) return std::unexpected(decoded.error());
        app.bundlePath = std::move(*decoded);
    }
    auto hidden = flag(value, "hidden", false, where);
    if (!hidden) return std::unexpected(hidden.error());
    app.isHidden = *hidden;
    auto response = milliseconds(value, "responseMs", where);
    if (!response) return std::unexpected(response.error());
    app.responseTime = std::chrono::milliseconds(response->value_or(0));
    auto menuBar = tree(value, "menuBar", where);
    if (!menuBar) return std::unexpected(menuBar.error());
    app.menuBar = std::move(*menuBar);
    auto extras = tree(value, "extrasMenuBar", where);
    if (!extras) return std::unexpected(extras.error());
    app.extrasMenuBar = std::move(*extras);
    if (const Json* path = member(value, "focusPath")) {
        if (!path->is_array()) return wrongType(where + ".focusPath", "an array");
        if (path->size() > Limits::maxDepth) return failure(SceneErrorKind::tooLarge, where + ".focusPath", "too long");
        for (size_t i = 0; i < path->size(); ++i) {
            size_t count = 0;
            auto decoded = element((*path)[i], fmt::format("{}.focusPath[{}]", where, i), Limits::maxDepth, count);
            if (!decoded) return std::unexpected(decoded.error());
            app.focusPath.push_back(std::move(*decoded));
        }
    }
    return {};
}

std::expected<void, SceneError> decodeWindow(const Json& value, const std::string& where, SceneWindow& window) {
    if (const Json* space = member(value, "space")) {
        if (!space->is_number_unsigned() || space->get<uint64_t>() > UINT32_MAX) {
            return failure(SceneErrorKind::invalidValue, where + ".space", "expected a space number (0: every space)");
        }
        window.space = space->get<uint32_t>();
    }
    if (const Json* withheld = member(value, "withheld")) {
        auto keys = texts(*withheld, where + ".withheld", Limits::maxListEntries);
        if (!keys) return std::unexpected(keys.error());
        window.withheldKeys = std::move(*keys);
    }
    auto fullScreen = flag(value, "fullScreen", false, where);
    if (!fullScreen) return std::unexpected(fullScreen.error());
    window.isFullScreen = *fullScreen;
    if (const Json* subrole = member(value, "subrole")) {
        auto decoded = text(*subrole, where + ".subrole");
        if (!decoded) return std::unexpected(decoded.error());
        window.subrole = std::move(*decoded);
    }
    if (const Json* actions = member(value, "actions")) {
        auto names = texts(*actions, where + ".actions", Limits::maxListEntries);
        if (!names) return std::unexpected(names.error());
        window.actions = std::move(*names);
    }
    if (const Json* buttons = member(value, "buttons")) {
        if (!buttons->is_object()) return wrongType(where + ".buttons", "an object");
        for (auto [key, target] :
             {std::pair{"close", &window.hasCloseButton}, std::pair{"minimize", &window.hasMinimizeButton},
              std::pair{"fullScreen", &window.hasFullScreenButton}}) {
            auto decoded = flag(*buttons, key, true, where + ".buttons");
            if (!decoded) return std::unexpected(decoded.error());
            *target = *decoded;
        }
    }
    return {};
}

std::expected<void, SceneError> decode(const Json& root, DesktopScene& scene) {
    if (const Json* space = member(root, "activeSpace")) {
        if (!space->is_number_unsigned() || space->get<uint64_t>() == 0 || space->get<uint64_t>() > UINT32_MAX) {
            return failure(SceneErrorKind::invalidValue, "activeSpace", "expected a positive space number");
        }
        scene.activeSpace = space->get<uint32_t>();
    }
    auto fails = flag(root, "windowListFails", false, "");
    if (!fails) return std::unexpected(fails.error());
    scene.windowListFails = *fails;
    auto displays = flag(root, "virtualDisplays", true, "");
    if (!displays) return std::unexpected(displays.error());
    scene.virtualDisplays = *displays;
    if (const Json* front = member(root, "frontmost")) {
        if (!front->is_number_integer() || front->get<int64_t>() <= 0 || front->get<int64_t>() > INT32_MAX) {
            return failure(SceneErrorKind::invalidValue, "frontmost", "expected a pid");
        }
        scene.frontmostPid = front->get<int32_t>();
    }
    if (const Json* installed = member(root, "installedApps")) {
        if (!installed->is_array()) return wrongType("installedApps", "an array");
        if (installed->size() > Limits::maxInstalledApps) {
            return failure(SceneErrorKind::tooLarge, "installedApps", "too many entries");
        }
        for (size_t i = 0; i < installed->size(); ++i) {
            auto app = installedApp((*installed)[i], fmt::format("installedApps[{}]", i));
            if (!app) return std::unexpected(app.error());
            scene.installedApps.push_back(std::move(*app));
        }
    }
    if (const Json* answers = member(root, "prompts")) {
        if (auto decoded = prompts(*answers, scene.prompts); !decoded) return decoded;
    }
    return {};
}

std::expected<void, SceneError> validate(const DesktopScene& scene) {
    if (scene.installedApps.size() > Limits::maxInstalledApps) {
        return failure(SceneErrorKind::tooLarge, "installedApps", "too many entries");
    }
    if (scene.activeSpace == 0) return failure(SceneErrorKind::invalidValue, "activeSpace", "must be positive");
    std::set<int32_t> pids;
    for (const auto& app : scene.apps) pids.insert(app.pid);
    if (scene.frontmostPid != 0 && !pids.contains(scene.frontmostPid)) {
        return failure(SceneErrorKind::unknownReference, "frontmost", std::to_string(scene.frontmostPid));
    }
    for (size_t i = 0; i < scene.apps.size(); ++i) {
        const auto& app = scene.apps[i];
        const auto where = fmt::format("apps[{}]", i);
        if (app.focusPath.size() > Limits::maxDepth)
            return failure(SceneErrorKind::tooLarge, where + ".focusPath", "too long");
        for (const auto* root :
             {app.menuBar ? &*app.menuBar : nullptr, app.extrasMenuBar ? &*app.extrasMenuBar : nullptr}) {
            if (!root) continue;
            bool tooDeep = false;
            if (treeSize(*root, 0, tooDeep) > Limits::maxElementsPerTree || tooDeep) {
                return failure(SceneErrorKind::tooLarge, where, "an element tree is too large");
            }
        }
        if (app.responseTime.count() < 0 || app.responseTime.count() > Limits::maxDelayMs) {
            return failure(SceneErrorKind::invalidValue, where + ".responseMs", "out of range");
        }
    }
    return {};
}

}  // namespace orvane::scene_apps
