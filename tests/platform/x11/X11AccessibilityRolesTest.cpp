// The accessibility bus's roles, key bindings and texts as the host's
// callers read them.

#include "platform/x11/X11AccessibilityRoles.h"

#include <gtest/gtest.h>

#include "core/common/UnicodeText.h"
#include "platform/x11/X11AccessibilityBus.h"

namespace orvane {
namespace {

using Roles = X11AccessibilityRoles;

constexpr uint64_t singleLine = uint64_t{1} << x11_accessible_state::singleLine;

TEST(X11AccessibilityRolesTest, OneTableMapsTheBusRolesAndKeepsTheOthersNames) {
    struct Case {
        std::string_view roleName;
        uint64_t states;
        bool inMenuBar;
        std::string_view role;
    };
    for (const auto& [roleName, states, inMenuBar, role] : std::initializer_list<Case>{
             {"menu bar", 0, false, "AXMenuBar"},
             {"menu", 0, true, "AXMenuBarItem"},
             {"menu", 0, false, "AXMenuItem"},
             {"check menu item", 0, false, "AXMenuItem"},
             {"push button", 0, false, "AXButton"},
             {"text", singleLine, false, "AXTextField"},
             {"text", 0, false, "AXTextArea"},
             {"password text", singleLine, false, "AXTextField"},
             {"frame", 0, false, "AXWindow"},
             {"document web", 0, false, "AXWebArea"},
             {"terminal", 0, false, "terminal"},
             {"table column header", 0, false, "table column header"},
         }) {
        SCOPED_TRACE(roleName);
        EXPECT_EQ(Roles::role(roleName, states, inMenuBar), role);
    }
    EXPECT_EQ(Roles::subrole("password text"), "AXSecureTextField");
    EXPECT_EQ(Roles::subrole("dialog"), "AXDialog");
    EXPECT_EQ(Roles::subrole("text"), std::nullopt);
    EXPECT_TRUE(Roles::isSecure("password text"));
    EXPECT_FALSE(Roles::isSecure("text"));
}

TEST(X11AccessibilityRolesTest, KeyBindingsReadAsTheShortcutAttributes) {
    using Shortcut = Roles::Shortcut;
    struct Case {
        std::string_view binding;
        std::optional<Shortcut> shortcut;
    };
    for (const auto& [binding, shortcut] : std::initializer_list<Case>{
             {";;<Primary>q", Shortcut{.key = "q", .modifiers = 0}},
             {"n;<Alt>f:n;<Control><Shift>n", Shortcut{.key = "n", .modifiers = 1}},
             {";;<Alt>F4", Shortcut{.virtualKey = 118, .modifiers = 8 | 2}},
             {";;Delete", Shortcut{.virtualKey = 117, .modifiers = 8}},
             {"Ctrl+Shift+C", Shortcut{.key = "C", .modifiers = 1}},
             {"Ctrl++", Shortcut{.key = "+", .modifiers = 0}},
             {"", std::nullopt},
             {";;<Primary>", std::nullopt},
             {";;<Bogus>x", std::nullopt},
             {";;<Primary", std::nullopt},
         }) {
        SCOPED_TRACE(binding);
        EXPECT_EQ(Roles::shortcut(binding), shortcut);
    }
}

TEST(X11AccessibilityRolesTest, TextsAreCutAtTheLimitInWellFormedCharacters) {
    std::string long_;
    for (int i = 0; i < 600; ++i) long_ += "\xC3\xA9";  // é, two bytes each
    const auto cut = Roles::cut(long_);
    EXPECT_EQ(cut.size(), 2 * Roles::longestText);
    EXPECT_EQ(unicodeCharacterCount(cut, 10000), Roles::longestText);
    EXPECT_EQ(Roles::cut("ok\xFF"), "ok\xEF\xBF\xBD");  // a stray byte becomes U+FFFD
    EXPECT_EQ(Roles::cut("short"), "short");
}

}  // namespace
}  // namespace orvane
