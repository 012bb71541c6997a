#include "core/protocol/SessionResumeWindowAnchor.h"

#include <array>

namespace orvane {

namespace {

// White space and line breaks in UTF-8: the ASCII ones, NEL, no-break space,
// the Unicode space separators and the line and paragraph separators.
constexpr std::array<std::string_view, 25> blanks = {
    " ",            "\t",           "\n",           "\v",           "\f",
    "\r",           "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool dropBlankPrefix(std::string_view& text) {
    for (auto blank : blanks) {
        if (text.starts_with(blank)) {
            text.remove_prefix(blank.size());
            return true;
        }
    }
    return false;
}

bool dropBlankSuffix(std::string_view& text) {
    for (auto blank : blanks) {
        if (text.ends_with(blank)) {
            text.remove_suffix(blank.size());
            return true;
        }
    }
    return false;
}

std::string_view trimmed(std::string_view text) {
    while (dropBlankPrefix(text)) {
    }
    while (dropBlankSuffix(text)) {
    }
    return text;
}

}  // namespace

std::optional<std::string> SessionResumeWindowAnchor::acceptableBundleID(
    const std::optional<std::string>& candidate, std::optional<uint32_t> windowID,
    const std::set<std::string, std::less<>>& excludedBundles) {
    if (!candidate) return std::nullopt;
    const std::string_view bundle = trimmed(*candidate);
    if (bundle.empty()) return std::nullopt;
    if (bundle == finderBundleID) {
        if (windowID.value_or(0) == 0) return std::nullopt;
        return std::string(bundle);
    }
    if (excludedBundles.contains(bundle)) return std::nullopt;
    return std::string(bundle);
}

}  // namespace orvane
