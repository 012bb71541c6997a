#include "core/bridge/KorvellCommandRequests.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <utility>

#include "core/bridge/KorvellInputTranslator.h"
#include "core/common/JsonCoding.h"
#include "core/common/JsonCodingDetail.h"
#include "core/common/TextUtilities.h"

namespace orvane {

namespace {

using Action = QuickMacAction;

constexpr std::array<std::pair<std::string_view, QuickMacAction>, 47> shortcuts = {{
    {"mission", Action::missionControl},
    {"multitask", Action::missionControl},
    {"appexpose", Action::appExpose},
    {"minimize", Action::appExpose},  // not minimizeWindow: companions send it for the app's windows
    {"desktop", Action::showDesktop},
    {"showdesktop", Action::showDesktop},
    {"f11desktop", Action::showDesktop},
    {"space_left", Action::spaceSwitchLeft},
    {"space_right", Action::spaceSwitchRight},
    {"space", Action::spaceSwitchRight},
    {"appswitch", Action::switchApp},
    {"alttab", Action::switchApp},
    {"win_next", Action::switchWindowNext},
    {"window_next", Action::switchWindowNext},
    {"next_window", Action::switchWindowNext},
    {"win_prev", Action::switchWindowPrev},
    {"window_prev", Action::switchWindowPrev},
    {"prev_window", Action::switchWindowPrev},
    {"tile_left", Action::tileWindowLeft},
    {"win_left", Action::tileWindowLeft},
    {"tile_right", Action::tileWindowRight},
    {"win_right", Action::tileWindowRight},
    {"center", Action::centerWindow},
    {"win_center", Action::centerWindow},
    {"fullscreen", Action::toggleFullScreen},
    {"toggle_fullscreen", Action::toggleFullScreen},
    {"exit_fullscreen", Action::exitFullScreen},
    {"spotlight", Action::spotlight},
    {"search", Action::spotlight},
    {"back", Action::back},
    {"nav_back", Action::back},
    {"forward", Action::forward},
    {"nav_forward", Action::forward},
    {"next_tab", Action::nextTab},
    {"tab_next", Action::nextTab},
    {"prev_tab", Action::prevTab},
    {"tab_prev", Action::prevTab},
    {"copy", Action::copy},
    {"undo", Action::undo},
    {"redo", Action::redo},
    {"win_close", Action::closeWindow},
    {"close", Action::closeWindow},
    {"win_min", Action::minimizeWindow},
    {"minimize_win", Action::minimizeWindow},
    {"win_full", Action::maximizeWindow},
    {"fullwin", Action::maximizeWindow},
    {"paste", Action::paste},
}};

json::Json bodyObject(const KorvellHTTPRequest& request) {
    if (request.body.empty()) return json::Json::object();
    auto parsed = json::parseJsonText(toString(request.body));
    if (!parsed || !parsed->is_object()) return json::Json::object();
    return std::move(*parsed);
}

std::optional<std::string> bodyText(const json::Json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<int64_t> bodyInteger(const json::Json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<uint64_t>();
        if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<int64_t>();
    return std::nullopt;
}

std::optional<std::string> givenWindowID(const KorvellHTTPRequest& request, const json::Json& body) {
    if (auto id = bodyText(body, "id")) return id;
    if (auto id = bodyText(body, "window_id")) return id;
    if (auto number = bodyInteger(body, "window_id")) return std::to_string(*number);
    for (const char* key : {"id", "window_id"}) {
        if (const std::string* id = request.queryItem(key)) return *id;
    }
    return std::nullopt;
}

}  // namespace

std::optional<float> KorvellCommandRequests::decimalNumber(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // from_chars would take these words, and a sign of its own.
    if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.')) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    if (text.front() == '-') value = -value;
    const auto narrowed = static_cast<float>(value);
    if (!std::isfinite(value) || !std::isfinite(narrowed)) return std::nullopt;
    return narrowed;
}

float KorvellCommandRequests::decimalNumberOrZero(const std::string* text) {
    if (text == nullptr) return 0;
    return decimalNumber(*text).value_or(0);
}

uint8_t KorvellCommandRequests::mouseButtonCode(const std::string* name) {
    const std::string lower = name ? asciiLowercased(*name) : "left";
    if (lower == "right" || lower == "1") return 1;
    if (lower == "center" || lower == "middle" || lower == "2") return 2;
    return 0;
}

std::vector<InputEvent> KorvellCommandRequests::shortcutEvents(std::string_view action,
                                                               std::optional<std::string_view> argument) {
    if (action == "key") return KorvellInputTranslator::translateKeyCombo(argument.value_or(""), 1);
    for (const auto& [name, quickAction] : shortcuts) {
        if (name == action) return {InputEvent::quickAction(quickAction)};
    }
    return {};
}

std::optional<std::string> KorvellCommandRequests::resolveWindowID(
    const KorvellHTTPRequest& request, const std::vector<KorvellBridgeRemoteContext::WindowEntry>& windows) {
    const json::Json body = bodyObject(request);
    if (auto given = givenWindowID(request, body)) {
        const std::string id(trimmedWhitespaceAndNewlines(*given));
        if (!id.empty()) {
            const auto has = [&](std::string_view wanted) {
                return std::ranges::any_of(windows, [&](const auto& entry) { return entry.id == wanted; });
            };
            if (has(id)) return id;
            if (has("wid:" + id)) return "wid:" + id;
            return id;
        }
    }
    std::optional<int64_t> index = bodyInteger(body, "index");
    if (!index) {
        if (const std::string* text = request.queryItem("index")) index = parseDecimalInt64(*text);
    }
    if (index && *index >= 0 && static_cast<uint64_t>(*index) < windows.size()) {
        return windows[static_cast<size_t>(*index)].id;
    }
    std::optional<std::string> bundleID = bodyText(body, "bundle_id");
    if (!bundleID) {
        if (const std::string* text = request.queryItem("bundle_id")) bundleID = *text;
    }
    if (!bundleID) return std::nullopt;
    const std::string_view trimmed = trimmedWhitespaceAndNewlines(*bundleID);
    if (trimmed.empty()) return std::nullopt;
    for (const auto& entry : windows) {
        if (entry.bundleID == trimmed) return entry.id;
    }
    return std::nullopt;
}

}  // namespace orvane
