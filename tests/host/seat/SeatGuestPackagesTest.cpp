#include "host/seat/SeatGuestPackages.h"

#include <gtest/gtest.h>

namespace orvane {
namespace seat_guest_packages_test {
namespace {

using Files = std::vector<SeatGuestPackages::SourcesFile>;
using Lines = std::vector<std::string>;

TEST(SeatGuestPackagesTest, MirrorLinesKeepTheReleaseAndItsCompanionsOnly) {
    const std::string oneLine = R"(# the installer's own
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://ftp.example/debian bookworm main contrib
deb-src http://ftp.example/debian bookworm main
deb http://ftp.example/debian bookworm-updates main # trailing
deb http://ftp.example/debian bookworm-backports main
deb http://ftp.example/debian trixie main
deb http://ftp.example/debian bookworm main contrib
broken line
)";
    const std::string deb822 = R"(Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
# a comment inside
Suites: bookworm-security
Components: main
 non-free-firmware

Types: deb
Enabled: no
URIs: http://disabled.example/debian
Suites: bookworm
Components: main

Types: deb-src
URIs: http://src.example/debian
Suites: bookworm
Components: main
)";
    const struct {
        const char* name;
        Files files;
        std::string suite;
        Lines want;
    } cases[] = {
        {"one-line",
         {{"sources.list", oneLine}},
         "bookworm",
         {"deb http://ftp.example/debian bookworm main contrib", "deb http://ftp.example/debian bookworm-updates main",
          "deb http://ftp.example/debian bookworm-backports main"}},
        {"deb822",
         {{"debian.sources", deb822}},
         "bookworm",
         {"deb http://deb.debian.org/debian bookworm main", "deb http://deb.debian.org/debian bookworm-updates main",
          "deb http://deb.debian.org/debian-security bookworm-security main non-free-firmware"}},
        // The file's name, not its text, decides the form.
        {"deb822 text in a .list", {{"x.list", deb822}}, "bookworm", {}},
        {"another release",
         {{"sources.list", oneLine}, {"debian.sources", deb822}},
         "trixie",
         {"deb http://ftp.example/debian trixie main"}},
        {"no sources", {}, "bookworm", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SeatGuestPackages::mirrorLines(c.files, c.suite), c.want);
    }
}

TEST(SeatGuestPackagesTest, TheReleaseComesFromOsRelease) {
    EXPECT_EQ(SeatGuestPackages::codename("NAME=\"Debian\"\nVERSION_CODENAME=bookworm\nID=debian\n"), "bookworm");
    EXPECT_EQ(SeatGuestPackages::codename("VERSION_CODENAME=\"trixie\""), "trixie");
    EXPECT_EQ(SeatGuestPackages::codename("NAME=\"Debian\"\n"), "");
}

TEST(SeatGuestPackagesTest, LibrariesAndTheirPackages) {
    const std::string ldd =
        "\tlinux-vdso.so.1 (0x00007ffd)\n"
        "\tlibssl.so.3 => /lib/x86_64-linux-gnu/libssl.so.3 (0x00007f12)\n"
        "\tlibmissing.so.1 => not found\n"
        "\t/lib64/ld-linux-x86-64.so.2 (0x00007f34)\n";
    EXPECT_EQ(SeatGuestPackages::lddLibraries(ldd),
              (Lines{"/lib/x86_64-linux-gnu/libssl.so.3", "/lib64/ld-linux-x86-64.so.2"}));
    const std::string dpkg =
        "libssl3:amd64: /usr/lib/x86_64-linux-gnu/libssl.so.3\n"
        "libc6:amd64, libc6-dbg:amd64: /lib64/ld-linux-x86-64.so.2\n"
        "diversion by foo from: /usr/lib/x86_64-linux-gnu/libz.so.1\n"
        "dpkg-query: no path found matching pattern /lib/x86_64-linux-gnu/libssl.so.3\n"
        "libssl3:amd64: /lib/x86_64-linux-gnu/libssl.so.3\n";
    EXPECT_EQ(SeatGuestPackages::owningPackages(dpkg), (Lines{"libc6", "libc6-dbg", "libssl3"}));
}

}  // namespace
}  // namespace seat_guest_packages_test
}  // namespace orvane
