#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// One installed app the inventory lists.
struct InstalledAppEntry {
    std::string bundleID{};
    std::string name{};
    std::string url{};  // where it is installed
    friend bool operator==(const InstalledAppEntry&, const InstalledAppEntry&) = default;
};

// The order of the client's app grid, pure: apps with windows first, then
// the other running apps, then the installed ones; within each group the
// well-known apps lead.
struct AppRanking {
    // One app while the inventory builds and ranks its list.
    struct CandidateApp {
        std::string bundleID{};
        std::string name{};
        bool isRunning = false;
        int64_t windowCount = 0;
        std::optional<uint32_t> primaryWindowID{};
        std::optional<std::string> bundleURL{};
        std::optional<int32_t> pid{};
        friend bool operator==(const CandidateApp&, const CandidateApp&) = default;
    };

    // One row of the preferred-app table: a bundle ID (lower case) that
    // matches itself and its sub-identifiers, and a keyword found anywhere
    // in the name or the bundle ID.
    struct PreferredApp {
        std::optional<std::string_view> bundleID{};
        std::string_view keyword{};
    };
    static const std::array<PreferredApp, 23> preferredApps;
    static constexpr int unrankedApp = 23;
    // The list keeps this many apps, or every running app with windows when
    // there are more of them.
    static constexpr size_t maxListedApps = 60;

    // The first row the app matches, 0 … 22; 23 for none.
    static int preferredAppRank(std::string_view bundleID, std::string_view name);
    // Group, rank, window count (apps with windows only), name compared in
    // lower case, bundle ID: a strict weak order.
    static bool sortsBefore(const CandidateApp& a, const CandidateApp& b);
};

}  // namespace orvane
