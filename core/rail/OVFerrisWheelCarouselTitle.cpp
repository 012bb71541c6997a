#include <array>
#include <string>
#include <string_view>

#include "core/common/TextUtilities.h"
#include "core/common/UnicodeText.h"
#include "core/rail/OVFerrisWheelCursorMath.h"

namespace orvane {

namespace {

// "Window", shown when a window has neither title nor app name.
constexpr std::string_view untitledWindow = "窗口";
constexpr std::string_view appTitleJoiner = " · ";

// Tried in this order; the last occurrence in the title counts.
constexpr std::array<std::string_view, 5> appNameSeparators = {" - ", " — ", " – ", " | ", " · "};

// Zero-width space and byte-order mark, which some apps leave in titles.
constexpr std::array<std::string_view, 2> invisibleCharacters = {"\u200B", "\uFEFF"};

std::string cleaned(std::string_view text) {
    std::string visible(text);
    for (std::string_view invisible : invisibleCharacters) {
        for (size_t at = visible.find(invisible); at != std::string::npos; at = visible.find(invisible, at)) {
            visible.erase(at, invisible.size());
        }
    }
    return unicodeComposed(trimmedWhitespaceAndNewlines(visible));
}

// Whether the text after a separator names the app: it is the app's name, or
// one names the other with more words in front ("text editor pro" and
// "editor pro"), where the shorter has at least three characters.
bool namesApp(std::string_view suffix, std::string_view appLower) {
    if (suffix == appLower) return true;
    const auto endsWithWord = [](std::string_view text, std::string_view word) {
        return text.size() > word.size() && text.ends_with(word) && text[text.size() - word.size() - 1] == ' ';
    };
    return (unicodeCharacterCount(appLower, 3) >= 3 && endsWithWord(suffix, appLower)) ||
           (unicodeCharacterCount(suffix, 3) >= 3 && endsWithWord(appLower, suffix));
}

}  // namespace

std::string OVFerrisWheelCursorMath::formattedCarouselTitle(std::string_view windowTitle, std::string_view appName) {
    const std::string title = cleaned(windowTitle);
    const std::string app = cleaned(appName);
    if (title.empty()) return app.empty() ? std::string(untitledWindow) : app;
    if (app.empty()) return title;
    if (unicodeEqualsIgnoringCase(title, app)) return app;

    const std::string appLower = unicodeLowercased(app);
    const std::string_view titleView = title;
    for (std::string_view separator : appNameSeparators) {
        const size_t at = titleView.rfind(separator);
        if (at == std::string_view::npos) continue;
        const std::string suffix =
            unicodeLowercased(trimmedWhitespaceAndNewlines(titleView.substr(at + separator.size())));
        if (!namesApp(suffix, appLower)) continue;
        const std::string_view prefix = trimmedWhitespaceAndNewlines(titleView.substr(0, at));
        if (!prefix.empty()) return std::string(prefix);
    }
    if (unicodeLowercased(title).find(appLower) != std::string::npos) return title;
    return app + std::string(appTitleJoiner) + title;
}

}  // namespace orvane
