#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/JsonCoding.h"

namespace orvane::json {

// Long string values left where they lie in the text they came from: a tree
// read with parseJsonTextLeavingLongStrings holds a marker in their place,
// which the coders of Bytes and std::string read through while a
// LongStringsInScope for them is alive on the thread. So the largest base64
// field of a message is decoded from its text straight into its destination,
// never copied into the tree first. The views are valid as long as the text.
struct LongStrings {
    // A value string of at least this many bytes without escapes is left in the text.
    static constexpr size_t minBytes = 4096;
    std::vector<std::string_view> texts;
};

// parseJsonText, with the long string values of `text` left out of the tree and
// listed in `longStrings` (in text order). Same errors, same cost bound.
Decoded<Json> parseJsonTextLeavingLongStrings(std::string_view text, LongStrings& longStrings);

// Makes a tree's markers readable on this thread while it lives; scopes do not nest.
class LongStringsInScope {
  public:
    explicit LongStringsInScope(const LongStrings& longStrings);
    ~LongStringsInScope();
    LongStringsInScope(const LongStringsInScope&) = delete;
    LongStringsInScope& operator=(const LongStringsInScope&) = delete;

    // The text the marker stands for, or nothing when `json` is no marker of
    // the strings in scope.
    static std::optional<std::string_view> textOf(const Json& json);
};

}  // namespace orvane::json
