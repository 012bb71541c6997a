#pragma once

#include <optional>
#include <string>

#include "core/protocol/JsonCoding.h"

namespace orvane {

// The element of the Mac that has keyboard focus. The client raises its keyboard
// when `isEditableText` is true; senders pass a new state on only when it differs
// from the last one by this record's equality.
struct FocusedElementState {
    bool isEditableText = false;
    std::string role;  // the element's accessibility role
    std::string appBundleID;
    std::string appName;
    std::optional<std::string> selectedText{};
    std::optional<std::string> placeholderOrTitle{};  // its placeholder text, or else its title

    friend bool operator==(const FocusedElementState&, const FocusedElementState&) = default;
};

}  // namespace orvane

namespace orvane::json {

template <>
struct JsonCoder<FocusedElementState> {
    static Json encode(const FocusedElementState& state);
    static Decoded<FocusedElementState> decode(const Json& json);
};

}  // namespace orvane::json
