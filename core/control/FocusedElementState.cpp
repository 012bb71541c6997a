#include "core/control/FocusedElementState.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto FocusedElementState::fields() {
    return std::tuple{json::field("isEditableText", &FocusedElementState::isEditableText),
                      json::field("role", &FocusedElementState::role),
                      json::field("appBundleID", &FocusedElementState::appBundleID),
                      json::field("appName", &FocusedElementState::appName),
                      json::field("selectedText", &FocusedElementState::selectedText),
                      json::field("placeholderOrTitle", &FocusedElementState::placeholderOrTitle)};
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(FocusedElementState, FieldTableCoder<FocusedElementState>)

}  // namespace orvane::json
