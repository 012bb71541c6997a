#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace orvane::testing {

// Runs `python3 -c script argument` and returns what it printed, or
// "<failed> " and its output when it did not exit with 0. The argument is
// passed in single quotes and must not contain one. Debian's python3 comes
// first: it has python3-cryptography, and a version manager's shim on PATH
// costs a second or more per start.
inline std::string runPython(const std::string& script, const std::string& argument) {
    const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string command = std::string(python) + " -c '" + script + "' '" + argument + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "<failed>";
    std::string output;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    return ::pclose(pipe) == 0 ? output : "<failed> " + output;
}

}  // namespace orvane::testing
