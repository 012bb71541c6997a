#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Where the guest's Debian packages come from and which of them the agent
// needs, read from what the host's own system says: the release, the apt
// sources and the packages that own the agent's shared libraries. The guest
// runs the host's own program, so it must be the host's release.
//
// Pure text in, text out; reading the files and running the tools is the
// installer's.
struct SeatGuestPackages {
    // One apt sources file: its name decides its form (".sources" is
    // deb822, anything else one-line).
    struct SourcesFile {
        std::string name;
        std::string text;
    };

    // VERSION_CODENAME of an os-release text; empty when absent.
    static std::string codename(std::string_view osRelease);

    // The enabled binary ("deb") entries whose suite is `suite` or one of
    // its companions ("bookworm-updates", "bookworm-security"), as one-line
    // entries "deb URI SUITE COMPONENT...", options dropped, duplicates once,
    // in the order the files give them.
    static std::vector<std::string> mirrorLines(const std::vector<SourcesFile>& files, std::string_view suite);

    // The resolved paths of ldd's output, in its order.
    static std::vector<std::string> lddLibraries(std::string_view lddOutput);

    // The package names (architecture qualifier dropped) of dpkg-query -S
    // output, sorted and once each; diversion lines are skipped.
    static std::vector<std::string> owningPackages(std::string_view dpkgOutput);

    // The apt sources files of a root: sources.list, then sources.list.d's
    // "*.list" and "*.sources" in name order. Unreadable files are skipped.
    static std::vector<SourcesFile> readSourcesFiles(const std::filesystem::path& aptFolder);
};

}  // namespace orvane
