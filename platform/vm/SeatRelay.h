#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace orvane {

// The program's third role, "--seat-relay <port> <slot folder>": the guest
// machine's user network runs it for each connection the guest opens to the
// seat bridge, with that connection on its standard streams, and it carries
// the bytes both ways to the bridge on 127.0.0.1:<port> until either side
// ends. Standard error is the guest's connection too, so nothing is ever
// written there.
//
// A guest may open connections as fast as it likes; each costs the host a
// process, so at most maxRelays run at once: each holds a lock on one of
// that many files in the slot folder, and one that finds none free ends at
// once, closing the guest's connection.
struct SeatRelay {
    static constexpr std::string_view switchName = "--seat-relay";
    static constexpr int maxRelays = 8;

    struct Arguments {
        uint16_t port = 0;
        std::filesystem::path slotFolder;
    };
    // The arguments after the switch; none when they are not a port and a folder.
    static std::optional<Arguments> parse(std::span<const std::string> arguments);
    // The command line the user network runs.
    static std::vector<std::string> command(const std::filesystem::path& program, uint16_t port,
                                            const std::filesystem::path& slotFolder);
    // Runs the relay on descriptors 0 and 1; the exit status.
    static int run(const Arguments& arguments);
};

}  // namespace orvane
