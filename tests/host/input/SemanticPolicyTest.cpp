#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "host/input/SemanticPolicy.h"

namespace orvane::testing {
namespace {

using Source = SemanticPolicy::ShortcutSource;

TEST(SemanticPolicyTest, ShortcutTexts) {
    struct Case {
        const char* what;
        Source source;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"letter without modifiers attribute", {.cmdChar = "q"}, "⌘Q"},
        {"shift", {.cmdChar = "n", .modifiers = 1}, "⇧⌘N"},
        {"control, no command", {.cmdChar = "f", .modifiers = 4 | 8}, "⌃F"},
        {"all four marks in order", {.cmdChar = "a", .modifiers = 1 | 2 | 4}, "⌃⌥⇧⌘A"},
        {"function key without command", {.virtualKey = 122, .modifiers = 8}, "F1"},
        {"return character", {.cmdChar = "\r"}, "⌘↩"},
        {"space character", {.cmdChar = " "}, "⌘Space"},
        {"glyph F12", {.glyph = 122}, "⌘F12"},
        {"glyph arrow", {.glyph = 100, .modifiers = 8}, "←"},
        {"control characters only", {.cmdChar = "\x01"}, std::nullopt},
        {"unknown key", {.virtualKey = 7}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SemanticPolicy::shortcutText(c.source), c.text);
    }
}

TEST(SemanticPolicyTest, MenuPaths) {
    using Path = std::optional<std::vector<int64_t>>;
    EXPECT_EQ(SemanticPolicy::menuPath("3.0.2"), (Path{{3, 0, 2}}));
    EXPECT_EQ(SemanticPolicy::menuPath("3.x.2"), (Path{{3, 2}}));
    EXPECT_EQ(SemanticPolicy::menuPath("..3..1."), (Path{{3, 1}}));
    EXPECT_EQ(SemanticPolicy::menuPath("3.-1"), std::nullopt);
    EXPECT_EQ(SemanticPolicy::menuPath("x.y"), std::nullopt);
    EXPECT_EQ(SemanticPolicy::menuPath(""), std::nullopt);
    EXPECT_EQ(SemanticPolicy::menuPath("99999999999999999999"), std::nullopt);
}

TEST(SemanticPolicyTest, AppTablesAndTexts) {
    EXPECT_TRUE(SemanticPolicy::isTerminalApp("com.apple.Terminal"));
    EXPECT_FALSE(SemanticPolicy::isTerminalApp("com.apple.terminal"));
    EXPECT_TRUE(SemanticPolicy::isChromiumBased("com.tinyspeck.slackmacgap", ""));
    EXPECT_TRUE(SemanticPolicy::isChromiumBased("", "Visual Studio Code"));
    EXPECT_FALSE(SemanticPolicy::isChromiumBased("com.apple.Notes", "Notes"));
}

// An element as a table of attributes, with an optional parent.
class TableReader final : public SemanticPolicy::Reader {
  public:
    std::map<std::string, bool> flags;
    std::map<std::string, std::string> strings;
    std::map<std::string, std::optional<bool>> settables;  // absent: false
    std::shared_ptr<TableReader> parentElement;

    std::optional<bool> boolAttribute(std::string_view name) const override {
        auto found = flags.find(std::string(name));
        return found == flags.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::string> stringAttribute(std::string_view name) const override {
        auto found = strings.find(std::string(name));
        return found == strings.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<bool> settable(std::string_view name) const override {
        auto found = settables.find(std::string(name));
        return found == settables.end() ? std::optional(false) : found->second;
    }
    std::unique_ptr<Reader> parent() const override {
        if (!parentElement) return nullptr;
        return std::make_unique<TableReader>(*parentElement);
    }
};

TEST(SemanticPolicyTest, EditableText) {
    auto editableArea = std::make_shared<TableReader>();
    editableArea->strings["AXRole"] = "AXTextArea";
    editableArea->settables["AXValue"] = true;
    auto plainGroup = std::make_shared<TableReader>();
    plainGroup->strings["AXRole"] = "AXGroup";

    struct Case {
        const char* what;
        TableReader element;
        std::string role;
        std::optional<std::string> subrole;
        std::string bundleID;
        bool editable;
    };
    TableReader shellGroup;
    shellGroup.strings["AXRoleDescription"] = "Shell";
    TableReader disabled;
    disabled.flags["AXEnabled"] = false;
    disabled.settables["AXValue"] = true;
    TableReader valueSettable;
    valueSettable.settables["AXValue"] = true;
    TableReader undecided;
    undecided.settables["AXValue"] = std::nullopt;
    TableReader flaggedFalse;
    flaggedFalse.flags["AXEditable"] = false;
    flaggedFalse.settables["AXValue"] = true;
    TableReader inEditableArea;
    inEditableArea.parentElement = editableArea;
    TableReader twoLevelsDown;
    twoLevelsDown.parentElement = std::make_shared<TableReader>(*plainGroup);
    twoLevelsDown.parentElement->parentElement = editableArea;
    TableReader threeLevelsDown;
    threeLevelsDown.parentElement = std::make_shared<TableReader>(twoLevelsDown);
    TableReader flaggedButton;
    flaggedButton.flags["AXEditable"] = true;

    const Case cases[] = {
        {"terminal group described as shell", shellGroup, "AXGroup", std::nullopt, "com.apple.Terminal", true},
        {"the same group elsewhere", shellGroup, "AXGroup", std::nullopt, "com.apple.Notes", false},
        {"secure field with no editable flag", {}, "AXTextField", "AXSecureTextField", "", true},
        {"text field with settable value", valueSettable, "AXTextField", std::nullopt, "", true},
        {"text field with undecided settability", undecided, "AXTextField", std::nullopt, "", true},
        {"text field with nothing settable", {}, "AXTextField", std::nullopt, "", false},
        {"text field flagged not editable", flaggedFalse, "AXTextField", std::nullopt, "", false},
        {"disabled field", disabled, "AXTextField", std::nullopt, "", false},
        {"static text in an editable area", inEditableArea, "AXStaticText", std::nullopt, "", true},
        {"group two levels in", twoLevelsDown, "AXGroup", std::nullopt, "", true},
        {"three levels in is too deep", threeLevelsDown, "AXGroup", std::nullopt, "", false},
        {"web area", valueSettable, "AXWebArea", std::nullopt, "", false},
        {"generic with nothing settable", inEditableArea, "AXGeneric", std::nullopt, "", false},
        {"a button flagged editable", flaggedButton, "AXButton", std::nullopt, "", true},
        {"a button", valueSettable, "AXButton", std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SemanticPolicy::isEditableText(c.element, c.role, c.subrole, c.bundleID), c.editable);
    }
}

}  // namespace
}  // namespace orvane::testing
