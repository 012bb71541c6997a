#pragma once

#include <cstdio>
#include <string>

namespace orvane::testing {

// Runs `python3 -c script argument` and returns what it printed, or
// "<failed> " and its output when it did not exit with 0. The argument is
// passed in single quotes and must not contain one.
inline std::string runPython(const std::string& script, const std::string& argument) {
    const std::string command = "python3 -c '" + script + "' '" + argument + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "<failed>";
    std::string output;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    return ::pclose(pipe) == 0 ? output : "<failed> " + output;
}

}  // namespace orvane::testing
