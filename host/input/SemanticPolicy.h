#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// What the accessibility bridge decides from values it has read: a menu
// item's shortcut text, a menu path id's indexes, which apps are terminals
// or Chromium-based, and whether an element takes text. Pure; the bridge
// reads the attributes and hands them over through a Reader.
struct SemanticPolicy {
    // Bits of "AXMenuItemCmdModifiers".
    static constexpr int64_t shiftModifier = 1;
    static constexpr int64_t optionModifier = 2;
    static constexpr int64_t controlModifier = 4;
    static constexpr int64_t noCommandModifier = 8;

    // The shortcut of a menu item from its command character, virtual key,
    // glyph and modifiers (each none when unreadable), e.g. "⌘Q", "⇧⌘N",
    // "F1"; none when no key text results.
    struct ShortcutSource {
        std::optional<std::string> cmdChar{};
        std::optional<int64_t> virtualKey{};
        std::optional<int64_t> glyph{};
        std::optional<int64_t> modifiers{};
    };
    static std::optional<std::string> shortcutText(const ShortcutSource& source);

    // The child indexes of a path id like "3.0.2": pieces that are not
    // decimal numbers are dropped ("3.x.2" is 3.2); none when nothing is
    // left or an index is negative ("3.-1").
    static std::optional<std::vector<int64_t>> menuPath(std::string_view pathID);

    static bool isTerminalApp(std::string_view bundleID);
    // By a fragment of the lower-cased bundle ID or name.
    static bool isChromiumBased(std::string_view bundleID, std::string_view name);
    // Roles whose element under a click point never takes text.
    static bool isNonTextRole(std::string_view role);

    // The attributes the editable-text test reads of an element; each gives
    // none when unreadable. `settable` gives none when undecided.
    class Reader {
      public:
        virtual ~Reader() = default;
        virtual std::optional<bool> boolAttribute(std::string_view name) const = 0;
        virtual std::optional<std::string> stringAttribute(std::string_view name) const = 0;
        virtual std::optional<bool> settable(std::string_view name) const = 0;
        // The reader of the parent element; none at the top (or when it
        // cannot be reached).
        virtual std::unique_ptr<Reader> parent() const = 0;
    };
    // Whether the element takes text. Never reads the element's text.
    static bool isEditableText(const Reader& element, std::string_view role, const std::optional<std::string>& subrole,
                               std::string_view bundleID);
};

}  // namespace orvane
