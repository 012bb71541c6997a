#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::testing {

// Runs the independent Python client of the signalling and punch formats
// (signal_reference.py) on a batch of requests and returns its answers.
// Empty when python3 or its cryptography module is missing.
inline std::optional<nlohmann::json> runSignalReference(const nlohmann::json& requests) {
    const std::string script = std::string(ORVANE_REACHABILITY_SUPPORT_DIR) + "/signal_reference.py";
    char inputName[] = "/tmp/orvane-signal-reference-XXXXXX";
    const int fd = ::mkstemp(inputName);
    if (fd < 0) return std::nullopt;
    std::string input;
    for (const auto& request : requests) input += request.dump() + "\n";
    const bool written = ::write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(fd);
    std::optional<nlohmann::json> answers;
    if (written) {
        const std::string command = "python3 '" + script + "' < '" + inputName + "' 2>/dev/null";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            std::string output;
            char buffer[4096];
            size_t count = 0;
            while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
            if (::pclose(pipe) == 0) {
                nlohmann::json list = nlohmann::json::array();
                size_t start = 0;
                while (start < output.size()) {
                    const size_t end = output.find('\n', start);
                    list.push_back(nlohmann::json::parse(output.substr(start, end - start)));
                    if (end == std::string::npos) break;
                    start = end + 1;
                }
                answers = std::move(list);
            }
        }
    }
    ::unlink(inputName);
    return answers;
}

}  // namespace orvane::testing
