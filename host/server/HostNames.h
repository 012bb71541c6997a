#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

// The names the host goes by.
struct HostNames {
    // The machine's display name: PRETTY_HOSTNAME of /etc/machine-info (what
    // hostnamectl sets as the pretty name), when it is set.
    static std::optional<std::string> localizedName(const std::filesystem::path& machineInfo = "/etc/machine-info");
    // The kernel's host name; empty when it cannot be read.
    static std::string processHostName();
};

}  // namespace orvane
