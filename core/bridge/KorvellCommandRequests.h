#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/KorvellBridgeRemoteContext.h"
#include "core/bridge/KorvellHTTPRequest.h"
#include "core/wire/InputEvent.h"

namespace orvane {

// How the companion's HTTP commands read their parameters, pure and
// table-driven: numbers, button names, the named shortcuts and which window
// a window request means. The server's command handlers apply the results.
struct KorvellCommandRequests {
    KorvellCommandRequests() = delete;

    // A decimal number as the C locale writes one: an optional sign, digits
    // with an optional fraction, an optional exponent, nothing else (a
    // leading blank fails). Nothing unless it is finite as a 32-bit float:
    // "1e39", "inf", "nan" and hexadecimal forms are unparsable, so a
    // command never sends an infinite delta to the host.
    [[nodiscard]] static std::optional<float> decimalNumber(std::string_view text);
    // The item's number, or 0 when it is absent or unparsable.
    [[nodiscard]] static float decimalNumberOrZero(const std::string* text);

    // "right"/"1" → 1, "center"/"middle"/"2" → 2, anything else (absent
    // counts as "left") → 0; in any letter case.
    [[nodiscard]] static uint8_t mouseButtonCode(const std::string* name);

    // The one quickAction a shortcut name gives, "key" as the key combo of
    // its argument, or nothing for an unknown name. Names are matched
    // exactly, in lower case.
    [[nodiscard]] static std::vector<InputEvent> shortcutEvents(std::string_view action,
                                                                std::optional<std::string_view> argument);

    // The window a focus or close request means: the body's (a JSON object,
    // else none) "id" or "window_id" (text, or an integer as decimal), else
    // the query's "id" or "window_id", trimmed: a known id as it is, else
    // "wid:" + it when that is known, else the text unchanged. Without one:
    // the entry at "index" (body integer, else query decimal), else the first
    // entry of "bundle_id" (body text, else query). Nothing when none gives one.
    [[nodiscard]] static std::optional<std::string> resolveWindowID(
        const KorvellHTTPRequest& request, const std::vector<KorvellBridgeRemoteContext::WindowEntry>& windows);
};

}  // namespace orvane
