#include "host/server/HostNames.h"

#include <unistd.h>

#include <fstream>
#include <string_view>

namespace orvane {

namespace {

// A value of an environment-style file: bare, or in double or single quotes
// with backslash escapes.
std::string unquoted(std::string_view value) {
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) {
        return std::string(value);
    }
    std::string text;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        text += value[i];
    }
    return text;
}

}  // namespace

std::optional<std::string> HostNames::localizedName(const std::filesystem::path& machineInfo) {
    std::ifstream file(machineInfo);
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::string line;
    // A machine-info file is a handful of short lines; more is not one.
    for (int lines = 0; lines < 256 && std::getline(file, line); ++lines) {
        if (!line.starts_with(key)) continue;
        std::string name = unquoted(std::string_view(line).substr(key.size()));
        if (name.empty()) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

std::string HostNames::processHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace orvane
