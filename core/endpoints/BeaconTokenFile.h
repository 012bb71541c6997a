#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// Why the beacon's write token could not be used.
enum class BeaconTokenProblem {
    missing,     // no such file: the beacon is simply not published
    unreadable,  // the file could not be read, or is not UTF-8 text
    unsafe,      // not a private regular file of this user, or too large
    blank,       // only white space
};

// Reads the bearer token that grants write access to the beacon's
// repository, from ".quintle_beacon_token" in the home folder.
//
// The token is a credential, so the file is used only when the file that was
// opened (symbolic links followed) is a regular file owned by the effective
// user, with no group or other permission bits, and of at most 4 KiB. It is
// opened without blocking, so a FIFO planted in its place cannot stall the
// publisher. The text is trimmed of white space and line breaks; a token
// with a control character inside (which could split an HTTP header) is
// unreadable.
struct BeaconTokenFile {
    static constexpr std::string_view fileName = ".quintle_beacon_token";
    static constexpr size_t maxBytes = 4096;

    [[nodiscard]] static std::expected<std::string, BeaconTokenProblem> read(const std::filesystem::path& homeFolder);
};

}  // namespace orvane
