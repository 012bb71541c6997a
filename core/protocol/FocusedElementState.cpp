#include "core/protocol/FocusedElementState.h"

namespace orvane::json {

Json JsonCoder<FocusedElementState>::encode(const FocusedElementState& state) {
    return ObjectWriter()
        .field("isEditableText", state.isEditableText)
        .field("role", state.role)
        .field("appBundleID", state.appBundleID)
        .field("appName", state.appName)
        .field("selectedText", state.selectedText)
        .field("placeholderOrTitle", state.placeholderOrTitle)
        .take();
}

Decoded<FocusedElementState> JsonCoder<FocusedElementState>::decode(const Json& json) {
    ObjectReader reader(json);
    FocusedElementState state{
        .isEditableText = reader.required<bool>("isEditableText"),
        .role = reader.required<std::string>("role"),
        .appBundleID = reader.required<std::string>("appBundleID"),
        .appName = reader.required<std::string>("appName"),
        .selectedText = reader.optional<std::string>("selectedText"),
        .placeholderOrTitle = reader.optional<std::string>("placeholderOrTitle"),
    };
    if (!reader.ok()) return reader.failure();
    return state;
}

}  // namespace orvane::json
