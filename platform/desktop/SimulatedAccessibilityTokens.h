#pragma once

#include <cstdint>
#include <optional>

// How the simulated accessibility layer packs an element into its token: an
// app is 0, a window its window number, and every other element a kind in the
// top 16 bits with its address below.
namespace orvane::ax_token {

inline constexpr uint64_t kindShift = 48;
inline constexpr uint64_t dockList = uint64_t{1} << kindShift;
inline constexpr uint64_t systemWide = uint64_t{4} << kindShift;
inline constexpr uint64_t sceneElementKind = 2;
inline constexpr uint64_t windowButtonKind = 3;

// The trees of scene elements an app has.
enum class Tree : uint8_t { menuBar = 1, extrasMenuBar = 2, focusPath = 3 };
// The three buttons of a window.
enum class Button : uint8_t { close = 1, minimize = 2, fullScreen = 3 };

constexpr uint64_t kind(uint64_t token) { return token >> kindShift; }
constexpr bool isWindow(uint64_t token) { return token != 0 && token <= UINT32_MAX; }

// A scene element: its tree and its index in the tree's pre-order walk.
constexpr uint64_t sceneElement(Tree tree, uint32_t index) {
    return (sceneElementKind << kindShift) | (uint64_t{static_cast<uint8_t>(tree)} << 40) | index;
}
struct SceneAddress {
    Tree tree;
    uint32_t index;
};
inline std::optional<SceneAddress> sceneAddress(uint64_t token) {
    if (kind(token) != sceneElementKind) return std::nullopt;
    const auto tree = static_cast<uint8_t>((token >> 40) & 0xFF);
    if (tree < 1 || tree > 3) return std::nullopt;
    return SceneAddress{static_cast<Tree>(tree), static_cast<uint32_t>(token & 0xFFFFFFFF)};
}

constexpr uint64_t windowButton(uint32_t number, Button button) {
    return (windowButtonKind << kindShift) | (uint64_t{static_cast<uint8_t>(button)} << 32) | number;
}
struct ButtonAddress {
    uint32_t number;
    Button button;
};
inline std::optional<ButtonAddress> buttonAddress(uint64_t token) {
    if (kind(token) != windowButtonKind) return std::nullopt;
    const auto button = static_cast<uint8_t>((token >> 32) & 0xFF);
    if (button < 1 || button > 3) return std::nullopt;
    return ButtonAddress{static_cast<uint32_t>(token & 0xFFFFFFFF), static_cast<Button>(button)};
}

// The containers around a window's close button, level 1 outermost.
inline constexpr uint8_t containerLevelBase = 0x10;
constexpr uint64_t windowContainer(uint32_t number, uint8_t level) {
    return (windowButtonKind << kindShift) | (uint64_t{static_cast<uint8_t>(containerLevelBase + level)} << 32) |
           number;
}
struct ContainerAddress {
    uint32_t number;
    uint8_t level;  // 1 …
};
inline std::optional<ContainerAddress> containerAddress(uint64_t token) {
    if (kind(token) != windowButtonKind) return std::nullopt;
    const auto raw = static_cast<uint8_t>((token >> 32) & 0xFF);
    if (raw <= containerLevelBase || raw >= containerLevelBase + 0x10) return std::nullopt;
    return ContainerAddress{static_cast<uint32_t>(token & 0xFFFFFFFF), static_cast<uint8_t>(raw - containerLevelBase)};
}

}  // namespace orvane::ax_token
