#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/JsonCoding.h"

namespace orvane {

// One item of an application's menu bar, with its submenu. The host bounds the
// trees it builds; the record itself has no limit, and decoding relies on
// parseJsonText's nesting cap to bound the recursion on hostile input.
struct MacMenuItem {
    // The item's path in the menu bar: child positions from the top menu down,
    // joined by "."; the client sends it back to invoke the item.
    std::string id;
    std::string title;
    std::optional<std::string> shortcut{};
    bool isEnabled = false;
    bool isSeparator = false;
    std::vector<MacMenuItem> children{};  // empty for a leaf

    // Its JSON form. `children` is required at every level: a leaf writes an empty array.
    // A failure anywhere in the tree fails the whole tree.
    static constexpr auto fields();

    friend bool operator==(const MacMenuItem&, const MacMenuItem&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(MacMenuItem);
}  // namespace json

}  // namespace orvane
