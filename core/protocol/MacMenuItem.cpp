#include "core/protocol/MacMenuItem.h"

namespace orvane::json {

Json JsonCoder<MacMenuItem>::encode(const MacMenuItem& item) {
    return ObjectWriter()
        .field("id", item.id)
        .field("title", item.title)
        .field("shortcut", item.shortcut)
        .field("isEnabled", item.isEnabled)
        .field("isSeparator", item.isSeparator)
        .field("children", item.children)
        .take();
}

// Recurses once per level of the tree. Every JSON tree reaching a decoder comes
// from parseJsonText, which refuses nesting deeper than maxNestingDepth, so a
// hostile menu cannot drive the recursion without bound.
Decoded<MacMenuItem> JsonCoder<MacMenuItem>::decode(const Json& json) {
    ObjectReader reader(json);
    MacMenuItem item{
        .id = reader.required<std::string>("id"),
        .title = reader.required<std::string>("title"),
        .shortcut = reader.optional<std::string>("shortcut"),
        .isEnabled = reader.required<bool>("isEnabled"),
        .isSeparator = reader.required<bool>("isSeparator"),
        .children = reader.required<std::vector<MacMenuItem>>("children"),
    };
    if (!reader.ok()) return reader.failure();
    return item;
}

}  // namespace orvane::json
