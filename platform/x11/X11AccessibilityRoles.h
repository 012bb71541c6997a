#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// How what the accessibility bus says reads for the host's callers, who were
// written for the role and attribute names of another desktop: one table from
// the bus's role names to those roles, the secure roles whose text is never
// read, the key bindings of menu items as shortcut attributes, and the cut
// of every text an app supplies. Pure: no bus, no state.
struct X11AccessibilityRoles {
    // The longest name, description, value or selection handed on, in
    // characters; an app may put anything there.
    static constexpr size_t longestText = 512;

    // The callers' role for the bus's role name ("menu bar" is "AXMenuBar");
    // a role the table lacks keeps the bus's own name, never a guess. "text"
    // is a field or an area by its single-line state; a menu in the menu bar
    // is the bar's item.
    static std::string role(std::string_view roleName, uint64_t states, bool inMenuBar);
    static std::optional<std::string> subrole(std::string_view roleName);
    // A password field: neither its value nor its selection is ever read.
    static bool isSecure(std::string_view roleName);
    // A menu: its items hang below it directly on the bus, below a menu
    // element of their own for the callers.
    static bool isMenu(std::string_view roleName) { return roleName == "menu"; }

    // A menu item's key binding in the callers' terms: the key as text or a
    // virtual key, and modifier bits (1 shift, 2 option, 4 control, 8 no
    // command), Control standing for command as the client's command key
    // does here. Read from GTK's "mnemonic;path;<Primary><Shift>c" and Qt's
    // "Ctrl+Shift+C"; none without a key.
    struct Shortcut {
        std::optional<std::string> key{};
        std::optional<int64_t> virtualKey{};
        int64_t modifiers = 8;
        friend bool operator==(const Shortcut&, const Shortcut&) = default;
    };
    static std::optional<Shortcut> shortcut(std::string_view keyBinding);

    // Well-formed UTF-8, at most longestText characters, never cutting one.
    static std::string cut(std::string_view text);
};

}  // namespace orvane
