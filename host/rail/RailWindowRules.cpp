#include "host/rail/RailWindowRules.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/common/TextUtilities.h"
#include "core/common/UnicodeText.h"
#include "core/common/Utf8.h"

namespace orvane {

namespace {

bool contains(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII text can hold only the ASCII blanks, so it is trimmed without
// trying every Unicode blank at each end.
std::string_view trimmed(std::string_view text) {
    if (!isAscii(text)) return trimmedWhitespaceAndNewlines(text);
    constexpr std::string_view asciiBlanks = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(asciiBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(asciiBlanks) - first + 1);
}

// ASCII text that flattening leaves as it is: no line break, and no blank at
// either end. Most titles and app names are, and skip the copies below.
bool isFlatAscii(std::string_view text) {
    if (!isAscii(text) || text.find_first_of("\n\r") != std::string_view::npos) return false;
    constexpr std::string_view asciiBlanks = " \t\n\v\f\r";
    return text.empty() || (asciiBlanks.find(text.front()) == std::string_view::npos &&
                            asciiBlanks.find(text.back()) == std::string_view::npos);
}

// Line feeds, then carriage returns, as spaces; then trimmed.
std::string flattened(std::string_view text) {
    if (isFlatAscii(text)) return std::string(text);
    std::string flat = utf8::wellFormed(text);
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::replace(flat.begin(), flat.end(), '\r', ' ');
    return std::string(trimmed(flat));
}

// User-perceived characters up to `atMost`. Flattened ASCII text has no
// carriage return before a line feed left, so each byte is one character
// there and ICU's boundary walk is skipped.
size_t characterCount(std::string_view text, size_t atMost) {
    if (isAscii(text)) return std::min(text.size(), atMost);
    return unicodeCharacterCount(text, atMost);
}

}  // namespace

std::string RailWindowRules::lowercased(std::string_view text) {
    if (isAscii(text)) return asciiLowercased(text);
    return unicodeLowercased(text);
}

bool RailWindowRules::isEcosystemBundleID(std::string_view bundleID) { return contains(ecosystemBundleIDs, bundleID); }

bool RailWindowRules::isExcludedOwnerName(std::string_view name) { return contains(excludedOwnerNames, name); }

std::string RailWindowRules::cleanRailTitle(std::string_view title, std::string_view appName) {
    std::string cleaned = flattened(title);
    if (cleaned.empty()) return cleaned;
    std::string flatApp;
    std::string_view app = appName;
    if (!isFlatAscii(appName)) {
        flatApp = flattened(appName);
        app = flatApp;
    }
    // Every suffix below ends with the app's name.
    if (!app.empty() && cleaned.ends_with(app)) {
        // The title's length decides before the text: "Pages" is never cut
        // down to nothing by its own app name.
        for (std::string_view dash : {"\xE2\x80\x94", "-", "\xE2\x80\x93"}) {
            const std::string suffix = fmt::format(" {} {}", dash, app);
            // Characters are counted only for a suffix that ends the title.
            if (!cleaned.ends_with(suffix)) continue;
            const size_t titleCharacters = characterCount(cleaned, SIZE_MAX);
            if (characterCount(suffix, titleCharacters) >= titleCharacters) continue;
            cleaned = std::string(trimmed(std::string_view(cleaned).substr(0, cleaned.size() - suffix.size())));
            break;
        }
    }
    if (characterCount(cleaned, maxTitleCharacters + 1) > maxTitleCharacters) {
        const std::string_view kept = isAscii(cleaned) ? std::string_view(cleaned).substr(0, maxTitleCharacters)
                                                       : unicodeCharacterPrefix(cleaned, maxTitleCharacters);
        cleaned = std::string(trimmed(kept));
    }
    return cleaned;
}

bool RailWindowRules::isEligibleAXRailWindow(std::string_view role, std::string_view subrole, const Rect& frame,
                                             bool isMinimized) {
    return !isMinimized && role == "AXWindow" && (subrole == "AXStandardWindow" || subrole == "AXDialog") &&
           frame.width >= 200 && frame.height >= 140;
}

bool RailWindowRules::isWithin(const Rect& a, const Rect& b, double tolerance) {
    return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance &&
           std::abs(a.width - b.width) <= tolerance && std::abs(a.height - b.height) <= tolerance;
}

std::optional<Rect> RailWindowRules::usableFrame(const Rect& frame) {
    for (double value : {frame.x, frame.y, frame.width, frame.height}) {
        if (!std::isfinite(value) || std::abs(value) > maxCoordinate) return std::nullopt;
    }
    return frame;
}

}  // namespace orvane
