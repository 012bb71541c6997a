#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The page's files, embedded in the program at build time from
// host/dashboard/web, so that a release host installs nothing beside itself.
struct DashboardAsset {
    std::string_view name;  // "app.js"
    std::string_view contentType;
    std::string_view body;
};

std::optional<DashboardAsset> findDashboardAsset(std::string_view name);

// The kit page's document: every token table with its values.
std::string dashboardKitDocument();

}  // namespace orvane
