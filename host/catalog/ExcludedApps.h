#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/desktop/Workspace.h"

namespace orvane {

// The apps whose windows the catalog never records, moves, refits or lists:
// the host itself and the system's own agents. One rule, so that the list the
// client sees and the windows the catalog touches can never disagree.
struct ExcludedApps {
    // The host's bundle ID when the workspace reports none of its own.
    static constexpr std::string_view hostBundleID = "com.vardel.orvane.mac";
    static const std::array<std::string_view, 10> bundleIDs;

    // The workspace's own bundle ID, else hostBundleID.
    static std::string ownBundleID(const Workspace& workspace);
    static bool contains(const Workspace& workspace, const std::string& bundleID);
};

}  // namespace orvane
