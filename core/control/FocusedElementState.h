#pragma once

#include <optional>
#include <string>

#include "core/common/JsonCoding.h"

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

    // Its JSON form: one member per field, under the field's name.
    static constexpr auto fields();

    friend bool operator==(const FocusedElementState&, const FocusedElementState&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(FocusedElementState);
}  // namespace json

}  // namespace orvane
