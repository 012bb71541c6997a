#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// What the seat's Debian guest is made of and the mmdebstrap run that makes
// it: a minimal system with a kernel, systemd and its network, the host's
// own program as the guest agent, and (with the desktop) Xorg on the guest's
// virtual GPU with openbox, the agent on that screen. Everything is
// installed at build time: the guest never reaches a network afterwards.
//
// The run writes an ext2 image (genext2fs from the tree, so neither root nor
// loop devices are needed) and copies the tree's /boot out, since the
// machine boots its kernel and initramfs directly. Hooks are mmdebstrap's
// own file commands, never shell text; the package cache is copied in
// before the download and back out after the install, our own files after
// the essential packages, so that the kernel's packages see them.
struct SeatGuestImageRecipe {
    struct Request {
        std::string suite;                         // the host's own release
        std::vector<std::string> mirrors;          // one-line "deb" entries
        std::vector<std::string> runtimePackages;  // what the agent's libraries need
        bool withDesktop = true;
        std::filesystem::path stagingFolder;  // holds "etc" and "usr", copied over /
        std::filesystem::path packageCache;   // holds var/cache/apt/archives
        std::filesystem::path bootOutput;     // receives the tree's "boot"
        std::filesystem::path image;          // the ext2 image written
    };

    // One file of the guest, below its root.
    struct GuestFile {
        std::string path;  // absolute inside the guest
        std::string content{};
        mode_t mode = 0644;
        std::optional<std::string> linkTarget{};  // a symbolic link instead
    };

    static constexpr std::string_view agentProgramPath = "/usr/local/bin/orvane-host";
    static constexpr std::string_view userName = "seat";
    static constexpr std::string_view hostName = "orvane-seat";
    // Where the host's shares appear, one folder per share name: the folder
    // of the agent's default configuration path.
    static constexpr std::string_view sharesMountRoot = "/Volumes/My Shared Files";

    // The packages beyond the variant: kernel, init, network, and the
    // desktop's when asked.
    static std::vector<std::string> basePackages(bool withDesktop);
    // The files and links staged into the guest.
    static std::vector<GuestFile> guestFiles(bool withDesktop);
    // mmdebstrap's argument vector, the program first.
    static std::vector<std::string> mmdebstrapArguments(const Request& request);
};

}  // namespace orvane
