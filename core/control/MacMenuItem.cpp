#include "core/control/MacMenuItem.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto MacMenuItem::fields() {
    return std::tuple{json::field("id", &MacMenuItem::id),
                      json::field("title", &MacMenuItem::title),
                      json::field("shortcut", &MacMenuItem::shortcut),
                      json::field("isEnabled", &MacMenuItem::isEnabled),
                      json::field("isSeparator", &MacMenuItem::isSeparator),
                      json::field("children", &MacMenuItem::children)};
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(MacMenuItem, FieldTableCoder<MacMenuItem>)

}  // namespace orvane::json
