#include "platform/desktop/DesktopSceneLoader.h"

#include <cmath>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/common/JsonCodingDetail.h"
#include "platform/desktop/DesktopSceneAppsLoader.h"
#include "platform/desktop/DesktopSceneDevicesLoader.h"

namespace orvane {

namespace {

using json::Json;
using json::ObjectReader;

std::unexpected<SceneError> failure(SceneErrorKind kind, std::string where, std::string detail) {
    return std::unexpected(SceneError{kind, std::move(where), std::move(detail)});
}

std::unexpected<SceneError> fieldFailure(std::string_view where, const json::DecodingError& error) {
    return failure(SceneErrorKind::invalidField, std::string(where), error.description);
}

json::Decoded<uint32_t> decodeColour(const Json& value) {
    if (!value.is_string()) return json::decodingFailure(json::DecodingErrorKind::typeMismatch, "expected \"#RRGGBB\"");
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 7 || text[0] != '#') {
        return json::decodingFailure(json::DecodingErrorKind::dataCorrupted, "expected \"#RRGGBB\"");
    }
    uint32_t rgb = 0;
    for (char c : std::string_view(text).substr(1)) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return json::decodingFailure(json::DecodingErrorKind::dataCorrupted, "expected \"#RRGGBB\"");
        rgb = rgb * 16 + static_cast<uint32_t>(digit);
    }
    return rgb;
}

json::Decoded<Rect> decodeRect(const Json& value) {
    ObjectReader reader(value);
    Rect rect{reader.required<double>("x"), reader.required<double>("y"), reader.required<double>("width"),
              reader.required<double>("height")};
    if (!reader.ok()) return reader.failure();
    return rect;
}

json::Decoded<DisplayMode> decodeMode(const Json& value) {
    ObjectReader reader(value);
    DisplayMode mode{.pixelWidth = reader.required<int64_t>("pixelWidth"),
                     .pixelHeight = reader.required<int64_t>("pixelHeight"),
                     .refreshRateHz = reader.optional<double>("refreshRate", 60.0)};
    if (!reader.ok()) return reader.failure();
    return mode;
}

json::Decoded<Size> decodeSize(const Json& value) {
    ObjectReader reader(value);
    Size size{reader.required<double>("width"), reader.required<double>("height")};
    if (!reader.ok()) return reader.failure();
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 0 || size.height < 0 ||
        size.width > SceneLimits::maxExtent || size.height > SceneLimits::maxExtent) {
        return json::decodingFailure(json::DecodingErrorKind::dataCorrupted, "size out of range");
    }
    return size;
}

json::Decoded<AccessibilityBehaviour> decodeBehaviour(const Json& value) {
    ObjectReader reader(value);
    AccessibilityBehaviour behaviour{.appliesChanges = reader.optional<bool>("applies", true),
                                     .minSize = reader.optionalWith<Size>("minSize", decodeSize),
                                     .maxSize = reader.optionalWith<Size>("maxSize", decodeSize),
                                     .refusesSize = reader.optional<bool>("refusesSize", false),
                                     .refusesPosition = reader.optional<bool>("refusesPosition", false),
                                     .fullScreenExitSteps = reader.optional<uint32_t>("fullScreenExitSteps", 0u),
                                     .closesOnCloseButton = reader.optional<bool>("closesOnCloseButton", true),
                                     .closesOnCommandW = reader.optional<bool>("closesOnCommandW", true),
                                     .minimisesOnCommandM = reader.optional<bool>("minimisesOnCommandM", true),
                                     .typesIntoFocusedField = reader.optional<bool>("typesIntoFocusedField", true),
                                     .listsWindows = reader.optional<bool>("listsWindows", true)};
    const int64_t delayMs = reader.optional<int64_t>("delayMs", int64_t{0});
    const auto moveBackMs = reader.optional<int64_t>("moveBackMs");
    if (!reader.ok()) return reader.failure();
    if (delayMs < 0 || delayMs > 60'000 || (moveBackMs && (*moveBackMs < 0 || *moveBackMs > 60'000))) {
        return json::decodingFailure(json::DecodingErrorKind::dataCorrupted, "delayMs, moveBackMs: expected 0…60000");
    }
    if (behaviour.fullScreenExitSteps > 1000) {
        return json::decodingFailure(json::DecodingErrorKind::dataCorrupted, "fullScreenExitSteps: expected 0…1000");
    }
    behaviour.applyDelay = std::chrono::milliseconds(delayMs);
    if (moveBackMs) behaviour.moveBackAfter = std::chrono::milliseconds(*moveBackMs);
    return behaviour;
}

std::expected<SceneDisplay, SceneError> decodeDisplay(const Json& value, const std::string& where) {
    ObjectReader reader(value);
    SceneDisplay display{.displayID = reader.required<uint32_t>("id"),
                         .name = reader.optional<std::string>("name", std::string()),
                         .bounds = reader.requiredWith<Rect>("bounds", decodeRect),
                         .mode = reader.requiredWith<DisplayMode>("mode", decodeMode),
                         .isMain = reader.optional<bool>("main", false),
                         .isOnline = reader.optional<bool>("online", true),
                         .mirrorOf = reader.optional<uint32_t>("mirrorOf", 0u)};
    if (auto background = reader.optionalWith<uint32_t>("background", decodeColour)) {
        display.backgroundRGB = *background;
    }
    if (!reader.ok()) return fieldFailure(where, *reader.error());
    return display;
}

std::expected<SceneApp, SceneError> decodeApp(const Json& value, const std::string& where) {
    ObjectReader reader(value);
    SceneApp app{.pid = reader.required<int32_t>("pid"),
                 .bundleID = reader.optional<std::string>("bundleID", std::string()),
                 .name = reader.optional<std::string>("name", std::string()),
                 .isTerminated = reader.optional<bool>("terminated", false)};
    const auto policy = reader.optional<std::string>("activationPolicy", std::string("regular"));
    if (auto behaviour = reader.optionalWith<AccessibilityBehaviour>("accessibility", decodeBehaviour)) {
        app.accessibility = *behaviour;
    }
    if (auto icon = reader.optionalWith<uint32_t>("icon", decodeColour)) app.iconRGB = *icon;
    if (!reader.ok()) return fieldFailure(where, *reader.error());
    auto parsed = activationPolicyFromString(policy);
    if (!parsed) return failure(SceneErrorKind::invalidValue, where + ".activationPolicy", policy);
    app.activationPolicy = *parsed;
    if (auto extras = scene_apps::decodeApp(value, where, app); !extras) return std::unexpected(extras.error());
    return app;
}

std::expected<SceneWindow, SceneError> decodeWindow(const Json& value, const std::string& where) {
    ObjectReader reader(value);
    SceneWindow window{.number = reader.required<uint32_t>("number"),
                       .ownerPid = reader.required<int32_t>("owner"),
                       .layer = reader.optional<int32_t>("layer", 0),
                       .alpha = reader.optional<double>("alpha", 1.0),
                       .bounds = reader.requiredWith<Rect>("bounds", decodeRect),
                       .title = reader.optional<std::string>("title", std::string()),
                       .isOnScreen = reader.optional<bool>("onScreen", true),
                       .isMinimised = reader.optional<bool>("minimised", false)};
    if (auto colour = reader.optionalWith<uint32_t>("color", decodeColour)) window.colorRGB = *colour;
    if (!reader.ok()) return fieldFailure(where, *reader.error());
    if (auto extras = scene_apps::decodeWindow(value, where, window); !extras) return std::unexpected(extras.error());
    return window;
}

// Decodes every element of the array under `key` with `decode`.
template <class T, class Decode>
std::expected<std::vector<T>, SceneError> decodeList(const Json& root, std::string_view key, size_t limit,
                                                     Decode&& decode) {
    std::vector<T> items;
    auto found = root.find(key);
    if (found == root.end() || found->is_null()) return items;
    if (!found->is_array()) return failure(SceneErrorKind::invalidField, std::string(key), "expected an array");
    if (found->size() > limit) {
        return failure(SceneErrorKind::tooLarge, std::string(key), fmt::format("more than {} entries", limit));
    }
    items.reserve(found->size());
    for (size_t i = 0; i < found->size(); ++i) {
        auto item = decode((*found)[i], fmt::format("{}[{}]", key, i));
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

bool coordinateInRange(double value) { return std::isfinite(value) && std::fabs(value) <= SceneLimits::maxCoordinate; }
bool extentInRange(double value) { return std::isfinite(value) && value >= 0 && value <= SceneLimits::maxExtent; }

bool rectInRange(const Rect& rect) {
    return coordinateInRange(rect.x) && coordinateInRange(rect.y) && extentInRange(rect.width) &&
           extentInRange(rect.height);
}

std::expected<void, SceneError> validateMode(const DisplayMode& mode, const std::string& where) {
    if (mode.pixelWidth < 1 || mode.pixelWidth > SceneLimits::maxPixels || mode.pixelHeight < 1 ||
        mode.pixelHeight > SceneLimits::maxPixels || mode.width < 0 || mode.width > SceneLimits::maxPixels ||
        mode.height < 0 || mode.height > SceneLimits::maxPixels) {
        return failure(SceneErrorKind::invalidValue, where, "size out of range");
    }
    if (!(mode.refreshRateHz > 0 && mode.refreshRateHz <= SceneLimits::maxRefreshRateHz)) {
        return failure(SceneErrorKind::invalidValue, where + ".refreshRate", "out of range");
    }
    return {};
}

std::expected<void, SceneError> validateDock(const SceneDock& dock) {
    const Size& size = dock.listSize;
    if (!extentInRange(size.width) || !extentInRange(size.height)) {
        return failure(SceneErrorKind::invalidValue, "dock.listSize", "out of range");
    }
    if (dock.pinnedFrame && !rectInRange(*dock.pinnedFrame)) {
        return failure(SceneErrorKind::invalidValue, "dock.pinned", "out of range");
    }
    return {};
}

json::Decoded<SceneDock> decodeDock(const Json& value) {
    ObjectReader reader(value);
    SceneDock dock{
        .hasList = reader.optional<bool>("list", true),
        .listSize = {reader.optional<double>("listWidth", 1000.0), reader.optional<double>("listHeight", 70.0)},
        .pinnedFrame = reader.optionalWith<Rect>("pinned", decodeRect)};
    if (!reader.ok()) return reader.failure();
    return dock;
}

std::expected<void, SceneError> validateDisplays(const std::vector<SceneDisplay>& displays) {
    std::set<uint32_t> ids;
    size_t mains = 0;
    for (size_t i = 0; i < displays.size(); ++i) {
        const auto& display = displays[i];
        const auto where = fmt::format("displays[{}]", i);
        if (display.displayID == 0) return failure(SceneErrorKind::invalidValue, where + ".id", "must be positive");
        if (!ids.insert(display.displayID).second) {
            return failure(SceneErrorKind::duplicateID, where + ".id", std::to_string(display.displayID));
        }
        if (!rectInRange(display.bounds) || display.bounds.width < 1 || display.bounds.height < 1) {
            return failure(SceneErrorKind::invalidValue, where + ".bounds", "out of range");
        }
        if (auto mode = validateMode(display.mode, where + ".mode"); !mode) return mode;
        if (display.modes.size() > SceneLimits::maxModes) {
            return failure(SceneErrorKind::tooLarge, where + ".modes", "too many modes");
        }
        for (size_t m = 0; m < display.modes.size(); ++m) {
            if (auto mode = validateMode(display.modes[m], fmt::format("{}.modes[{}]", where, m)); !mode) return mode;
        }
        if (display.rotation != 0 && display.rotation != 90) {
            return failure(SceneErrorKind::invalidValue, where + ".rotation", "expected 0 or 90");
        }
        if (display.isMain) {
            ++mains;
            if (!display.isOnline) return failure(SceneErrorKind::invalidValue, where + ".main", "main but offline");
        }
    }
    for (size_t i = 0; i < displays.size(); ++i) {
        const uint32_t primary = displays[i].mirrorOf;
        if (primary != 0 && (primary == displays[i].displayID || !ids.contains(primary))) {
            return failure(SceneErrorKind::unknownReference, fmt::format("displays[{}].mirrorOf", i),
                           std::to_string(primary));
        }
    }
    if (mains != 1) {
        return failure(SceneErrorKind::invalidValue, "displays", fmt::format("{} main displays, expected 1", mains));
    }
    return {};
}

std::expected<void, SceneError> validateApps(const std::vector<SceneApp>& apps, int32_t hostPid) {
    std::set<int32_t> pids;
    if (hostPid <= 0) return failure(SceneErrorKind::invalidValue, "hostPid", "must be positive");
    for (size_t i = 0; i < apps.size(); ++i) {
        const auto where = fmt::format("apps[{}].pid", i);
        if (apps[i].pid <= 0) return failure(SceneErrorKind::invalidValue, where, "must be positive");
        if (!pids.insert(apps[i].pid).second) {
            return failure(SceneErrorKind::duplicateID, where, std::to_string(apps[i].pid));
        }
    }
    return {};
}

std::expected<void, SceneError> validateWindows(const DesktopScene& scene) {
    std::set<int32_t> pids;
    for (const auto& app : scene.apps) pids.insert(app.pid);
    std::set<uint32_t> numbers;
    for (size_t i = 0; i < scene.windows.size(); ++i) {
        const auto& window = scene.windows[i];
        const auto where = fmt::format("windows[{}]", i);
        if (window.number == 0) return failure(SceneErrorKind::invalidValue, where + ".number", "must be positive");
        if (!numbers.insert(window.number).second) {
            return failure(SceneErrorKind::duplicateID, where + ".number", std::to_string(window.number));
        }
        if (!pids.contains(window.ownerPid)) {
            return failure(SceneErrorKind::unknownReference, where + ".owner", std::to_string(window.ownerPid));
        }
        if (!rectInRange(window.bounds))
            return failure(SceneErrorKind::invalidValue, where + ".bounds", "out of range");
        if (!(window.alpha >= 0 && window.alpha <= 1)) {
            return failure(SceneErrorKind::invalidValue, where + ".alpha", "expected 0…1");
        }
        if (window.colorRGB > 0xFFFFFF) return failure(SceneErrorKind::invalidValue, where + ".color", "not RGB");
    }
    return {};
}

}  // namespace

std::string_view toString(SceneErrorKind kind) {
    switch (kind) {
        case SceneErrorKind::malformedJson: return "malformedJson";
        case SceneErrorKind::invalidField: return "invalidField";
        case SceneErrorKind::invalidValue: return "invalidValue";
        case SceneErrorKind::duplicateID: return "duplicateID";
        case SceneErrorKind::unknownReference: return "unknownReference";
        case SceneErrorKind::tooLarge: return "tooLarge";
    }
    return "unknown";
}

std::string message(const SceneError& error) {
    if (error.where.empty()) return fmt::format("scene ({}): {}", toString(error.kind), error.detail);
    return fmt::format("scene ({}): {}: {}", toString(error.kind), error.where, error.detail);
}

std::expected<void, SceneError> validateDesktopScene(const DesktopScene& scene) {
    if (scene.displays.size() > SceneLimits::maxDisplays || scene.apps.size() > SceneLimits::maxApps ||
        scene.windows.size() > SceneLimits::maxWindows) {
        return failure(SceneErrorKind::tooLarge, "", "too many displays, apps or windows");
    }
    if (auto displays = validateDisplays(scene.displays); !displays) return displays;
    if (auto apps = validateApps(scene.apps, scene.hostPid); !apps) return apps;
    if (auto devices = scene_devices::validate(scene); !devices) return devices;
    if (auto dock = validateDock(scene.dock); !dock) return dock;
    if (auto apps = scene_apps::validate(scene); !apps) return apps;
    return validateWindows(scene);
}

std::expected<DesktopScene, SceneError> loadDesktopScene(std::string_view jsonText) {
    if (jsonText.size() > SceneLimits::maxTextBytes) {
        return failure(SceneErrorKind::tooLarge, "", fmt::format("over {} bytes", SceneLimits::maxTextBytes));
    }
    auto parsed = json::parseJsonText(jsonText);
    if (!parsed) return failure(SceneErrorKind::malformedJson, "", parsed.error().description);
    const Json& root = *parsed;

    ObjectReader reader(root);
    DesktopScene scene{.hostPid = reader.required<int32_t>("hostPid"),
                       .accessibilityTrusted = reader.optional<bool>("accessibilityTrusted", true),
                       .screenRecordingAllowed = reader.optional<bool>("screenRecordingAllowed", true),
                       .accessibilityWindowLookup = reader.optional<bool>("accessibilityWindowLookup", true)};
    if (auto dock = reader.optionalWith<SceneDock>("dock", decodeDock)) scene.dock = *dock;
    if (!reader.ok()) return fieldFailure("", *reader.error());

    auto displays = decodeList<SceneDisplay>(root, "displays", SceneLimits::maxDisplays, decodeDisplay);
    if (!displays) return std::unexpected(displays.error());
    auto apps = decodeList<SceneApp>(root, "apps", SceneLimits::maxApps, decodeApp);
    if (!apps) return std::unexpected(apps.error());
    auto windows = decodeList<SceneWindow>(root, "windows", SceneLimits::maxWindows, decodeWindow);
    if (!windows) return std::unexpected(windows.error());
    scene.displays = std::move(*displays);
    scene.apps = std::move(*apps);
    scene.windows = std::move(*windows);
    if (auto devices = scene_devices::decode(root, scene); !devices) return std::unexpected(devices.error());
    if (auto apps = scene_apps::decode(root, scene); !apps) return std::unexpected(apps.error());

    if (auto valid = validateDesktopScene(scene); !valid) return std::unexpected(valid.error());
    // A mode's size in points is its display's size; known finite and in range now.
    for (auto& display : scene.displays) {
        display.mode.width = static_cast<int64_t>(std::llround(display.bounds.width));
        display.mode.height = static_cast<int64_t>(std::llround(display.bounds.height));
    }
    return scene;
}

}  // namespace orvane
