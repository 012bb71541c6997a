#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace orvane {

// What the rail's reconciliation needs to know of an item: its rail id, its
// window-server number (0 or less: none), the process that owns it and its
// title. The two texts are views of text the item itself holds, so they stay
// valid as long as the item does.
template <typename T>
concept OVFerrisRailIdentifiable = std::copy_constructible<T> && requires(const T& item) {
    { item.railID() } -> std::same_as<std::string_view>;
    { item.railWindowNumber() } -> std::same_as<int64_t>;
    { item.railPID() } -> std::same_as<int32_t>;
    { item.railTitle() } -> std::same_as<std::string_view>;
};

// The window-server numbers of every window that exists now, including those
// the rail's enumeration leaves out (other spaces, hidden apps).
using WindowNumberSet = std::unordered_set<int64_t>;

}  // namespace orvane
