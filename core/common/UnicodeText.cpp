#include "core/common/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/common/TextUtilities.h"

namespace orvane {

namespace {

// The root locale: no language-specific casing rules.
constexpr const char* rootLocale = "";

// ICU measures text in int32_t; window titles are far shorter, and anything
// longer is handled as plain ASCII rather than cut.
bool fitsICU(std::string_view text) { return text.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()); }

icu::StringPiece piece(std::string_view text) {
    return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

std::string composedOr(std::string_view text, std::string fallback) {
    if (!fitsICU(text)) return fallback;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return fallback;
    std::string composed;
    icu::StringByteSink<std::string> sink(&composed, static_cast<int32_t>(text.size()));
    nfc->normalizeUTF8(0, piece(text), sink, nullptr, status);
    return U_SUCCESS(status) ? composed : fallback;
}

}  // namespace

std::string unicodeComposed(std::string_view text) { return composedOr(text, std::string(text)); }

std::string unicodeLowercased(std::string_view text) {
    if (!fitsICU(text)) return asciiLowercased(text);
    std::string lower;
    UErrorCode status = U_ZERO_ERROR;
    icu::StringByteSink<std::string> sink(&lower, static_cast<int32_t>(text.size()));
    icu::CaseMap::utf8ToLower(rootLocale, 0, piece(text), sink, nullptr, status);
    if (U_FAILURE(status)) return asciiLowercased(text);
    return composedOr(lower, lower);
}

std::string unicodeUppercased(std::string_view text) {
    if (!fitsICU(text)) return asciiUppercased(text);
    std::string upper;
    UErrorCode status = U_ZERO_ERROR;
    icu::StringByteSink<std::string> sink(&upper, static_cast<int32_t>(text.size()));
    icu::CaseMap::utf8ToUpper(rootLocale, 0, piece(text), sink, nullptr, status);
    if (U_FAILURE(status)) return asciiUppercased(text);
    return composedOr(upper, upper);
}

bool unicodeEqualsIgnoringCase(std::string_view a, std::string_view b) {
    const auto folded = [](std::string_view text) {
        if (!fitsICU(text)) return asciiLowercased(text);
        std::string fold;
        UErrorCode status = U_ZERO_ERROR;
        icu::StringByteSink<std::string> sink(&fold, static_cast<int32_t>(text.size()));
        icu::CaseMap::utf8Fold(0, piece(text), sink, nullptr, status);
        if (U_FAILURE(status)) return asciiLowercased(text);
        return composedOr(fold, fold);
    };
    return folded(unicodeComposed(a)) == folded(unicodeComposed(b));
}

namespace {

// Walks the grapheme boundaries of UTF-8 text, at most `atMost` of them:
// how many it passed and the byte offset of the last one. ICU's character
// iterator over a UTF-8 UText reports byte offsets.
struct CharacterWalk {
    size_t count = 0;
    size_t endOffset = 0;
    bool walked = false;  // false: ICU could not start
};

CharacterWalk walkCharacters(std::string_view text, size_t atMost) {
    CharacterWalk walk;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    const std::unique_ptr<UText, decltype(&utext_close)> closer(utext, &utext_close);
    if (U_FAILURE(status) || !characters) return walk;
    characters->setText(utext, status);
    if (U_FAILURE(status)) return walk;
    walk.walked = true;
    while (walk.count < atMost) {
        const int32_t boundary = characters->next();
        if (boundary == icu::BreakIterator::DONE) break;
        walk.endOffset = static_cast<size_t>(boundary);
        ++walk.count;
    }
    return walk;
}

}  // namespace

size_t unicodeCharacterCount(std::string_view text, size_t atMost) {
    if (text.empty() || atMost == 0) return 0;
    const CharacterWalk walk = walkCharacters(text, atMost);
    if (!walk.walked) return std::min(text.size(), atMost);  // bytes bound the count
    return walk.count;
}

std::string_view unicodeCharacterPrefix(std::string_view text, size_t count) {
    if (text.empty() || count == 0) return text.substr(0, 0);
    const CharacterWalk walk = walkCharacters(text, count);
    // Without ICU, whole bytes: never more than asked for.
    if (!walk.walked) return text.substr(0, std::min(text.size(), count));
    if (walk.count < count) return text;
    return text.substr(0, std::min(walk.endOffset, text.size()));
}

}  // namespace orvane
