#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/common/Bytes.h"

namespace orvane::testing {

// Runs a shell command line (test-made, with quoted paths) and returns what it
// printed, errors included, without the last line break.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        std::array<char, 512> buffer;
        while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
        ::pclose(pipe);
    }
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

inline bool hasPillow() {
    return ::access("/usr/bin/python3", X_OK) == 0 &&
           commandOutput("/usr/bin/python3 -c 'import PIL; print(1)'") == "1";
}

// Runs a Python script with Pillow; its arguments follow the script.
inline std::string runPython(const std::filesystem::path& folder, const std::string& script,
                             const std::string& arguments = "") {
    const auto path = folder / "script.py";
    std::ofstream(path) << script;
    return commandOutput("/usr/bin/python3 '" + path.string() + "' " + arguments);
}

// In blocks: a byte at a time costs seconds on the largest test images.
template <class Contents>
Contents readFileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    Contents out;
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) out.insert(out.end(), block, block + in.gcount());
    return out;
}

inline Bytes readFile(const std::filesystem::path& path) { return readFileContents<Bytes>(path); }

inline void writeFile(const std::filesystem::path& path, ByteView bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
}

}  // namespace orvane::testing
