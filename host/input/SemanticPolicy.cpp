#include "host/input/SemanticPolicy.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/common/TextUtilities.h"

namespace orvane {

namespace {

constexpr std::array<std::string_view, 4> editableRoles = {"AXTextField", "AXTextArea", "AXSearchField", "AXComboBox"};
constexpr std::array<std::string_view, 2> editableSubroles = {"AXSearchField", "AXSecureTextField"};
constexpr std::array<std::string_view, 4> containerRoles = {"AXWebArea", "AXGroup", "AXStaticText", "AXGeneric"};
constexpr std::array<std::string_view, 16> nonTextRoles = {"AXButton",
                                                           "AXImage",
                                                           "AXToolbar",
                                                           "AXTabGroup",
                                                           "AXMenuBar",
                                                           "AXMenuItem",
                                                           "AXCheckBox",
                                                           "AXRadioButton",
                                                           "AXPopUpButton",
                                                           "AXSlider",
                                                           "AXDisclosureTriangle",
                                                           "AXLink",
                                                           "AXHeading",
                                                           "AXMenuButton",
                                                           "AXSegmentedControl",
                                                           "AXColorWell"};
constexpr std::array<std::string_view, 8> terminalApps = {
    "com.apple.Terminal",   "com.googlecode.iterm2", "net.kovidgoyal.kitty", "com.mitchellh.ghostty",
    "dev.warp.Warp-Stable", "co.zeit.hyper",         "org.alacritty",        "com.github.wez.wezterm"};
constexpr std::array<std::string_view, 21> chromiumFragments = {
    "antigravity", "vscode", "visual studio code", "cursor", "chrome", "chromium", "brave",
    "arc",         "edge",   "electron",           "notion", "slack",  "discord",  "obsidian",
    "lark",        "feishu", "dingtalk",           "figma",  "linear", "wechat",   "xinwechat"};

template <size_t N>
bool among(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

std::optional<std::string_view> virtualKeyText(int64_t key) {
    static constexpr std::pair<int64_t, std::string_view> table[] = {
        {36, "↩"},  {48, "⇥"},   {49, "Space"}, {51, "⌫"},    {53, "⎋"},    {76, "⌤"},   {115, "↖"},
        {116, "⇞"}, {117, "⌦"},  {119, "↘"},    {121, "⇟"},   {123, "←"},   {124, "→"},  {125, "↓"},
        {126, "↑"}, {122, "F1"}, {120, "F2"},   {99, "F3"},   {118, "F4"},  {96, "F5"},  {97, "F6"},
        {98, "F7"}, {100, "F8"}, {101, "F9"},   {109, "F10"}, {103, "F11"}, {111, "F12"}};
    for (const auto& [code, text] : table) {
        if (code == key) return text;
    }
    return std::nullopt;
}

std::optional<std::string> glyphText(int64_t glyph) {
    static constexpr std::pair<int64_t, std::string_view> table[] = {
        {2, "⇥"},  {4, "↩"},   {11, "↩"},  {9, "␣"},   {10, "⌦"},  {23, "⌫"}, {27, "⎋"},
        {98, "⇞"}, {100, "←"}, {101, "→"}, {104, "↑"}, {106, "↓"}, {107, "⇟"}};
    for (const auto& [code, text] : table) {
        if (code == glyph) return std::string(text);
    }
    if (glyph >= 111 && glyph <= 122) return "F" + std::to_string(glyph - 110);
    return std::nullopt;
}

std::optional<std::string> charText(const std::string& cmdChar) {
    if (cmdChar == "\r" || cmdChar == "\n") return "↩";
    if (cmdChar == "\t") return "⇥";
    if (cmdChar == "\b" || cmdChar == "\x7f") return "⌫";
    if (cmdChar == "\x1b") return "⎋";
    if (cmdChar == " ") return "Space";
    std::string kept;
    for (char c : cmdChar) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) kept.push_back(c);
    }
    kept = asciiUppercased(kept);
    if (kept.empty()) return std::nullopt;
    return kept;
}

}  // namespace

std::optional<std::string> SemanticPolicy::shortcutText(const ShortcutSource& source) {
    std::optional<std::string> key;
    if (source.cmdChar && !source.cmdChar->empty()) {
        key = charText(*source.cmdChar);
    } else if (source.virtualKey && virtualKeyText(*source.virtualKey)) {
        key = std::string(*virtualKeyText(*source.virtualKey));
    } else if (source.glyph) {
        key = glyphText(*source.glyph);
    }
    if (!key || key->empty()) return std::nullopt;
    const int64_t modifiers = source.modifiers.value_or(0);
    std::string text;
    if (modifiers & controlModifier) text += "⌃";
    if (modifiers & optionModifier) text += "⌥";
    if (modifiers & shiftModifier) text += "⇧";
    if (!(modifiers & noCommandModifier)) text += "⌘";
    return text + *key;
}

std::optional<std::vector<int64_t>> SemanticPolicy::menuPath(std::string_view pathID) {
    std::vector<int64_t> indexes;
    size_t start = 0;
    while (start <= pathID.size()) {
        const size_t end = std::min(pathID.find('.', start), pathID.size());
        if (const auto value = parseDecimalInt64(pathID.substr(start, end - start))) {
            if (*value < 0) return std::nullopt;
            indexes.push_back(*value);
        }
        start = end + 1;
    }
    if (indexes.empty()) return std::nullopt;
    return indexes;
}

bool SemanticPolicy::isTerminalApp(std::string_view bundleID) { return among(terminalApps, bundleID); }

bool SemanticPolicy::isChromiumBased(std::string_view bundleID, std::string_view name) {
    const std::string id = asciiLowercased(bundleID);
    const std::string title = asciiLowercased(name);
    return std::any_of(chromiumFragments.begin(), chromiumFragments.end(), [&](std::string_view fragment) {
        return id.find(fragment) != std::string::npos || title.find(fragment) != std::string::npos;
    });
}

bool SemanticPolicy::isNonTextRole(std::string_view role) { return among(nonTextRoles, role); }

namespace {

bool ancestorMakesEditable(const SemanticPolicy::Reader& ancestor) {
    if (ancestor.boolAttribute("AXEditable") == true) return true;
    const auto role = ancestor.stringAttribute("AXRole").value_or("");
    if (!among(editableRoles, role)) return false;
    if (ancestor.boolAttribute("AXEnabled") == false) return false;
    return ancestor.settable("AXValue").value_or(true);
}

}  // namespace

bool SemanticPolicy::isEditableText(const Reader& element, std::string_view role,
                                    const std::optional<std::string>& subrole, std::string_view bundleID) {
    if (element.boolAttribute("AXEnabled") == false) return false;
    const std::optional<bool> editable = element.boolAttribute("AXEditable");
    if (isTerminalApp(bundleID)) {
        if (role == "AXTextArea" || role == "AXTextField" || role == "AXSearchField") return editable != false;
        if (role == "AXGroup") {
            if (editable == true) return true;
            const std::string description = asciiLowercased(element.stringAttribute("AXRoleDescription").value_or(""));
            for (std::string_view word : {"terminal", "shell", "text"}) {
                if (description.find(word) != std::string::npos) return true;
            }
        }
    }
    if (among(editableRoles, role) || (subrole && among(editableSubroles, *subrole))) {
        if (editable) return *editable;
        if (subrole == "AXSecureTextField" || subrole == "AXSearchField") return true;
        if (element.settable("AXValue").value_or(true)) return true;
        return element.settable("AXSelectedText") == true;
    }
    if (!among(containerRoles, role)) return editable == true;
    if (editable) return *editable;
    if (role == "AXWebArea") return false;
    if (element.settable("AXValue") == true || element.settable("AXSelectedText") == true) return true;
    if (role == "AXGeneric") return false;
    auto ancestor = element.parent();
    for (int level = 0; level < 2 && ancestor; ++level) {
        if (ancestorMakesEditable(*ancestor)) return true;
        ancestor = ancestor->parent();
    }
    return false;
}

}  // namespace orvane
