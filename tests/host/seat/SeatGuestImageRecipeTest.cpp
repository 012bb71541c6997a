#include "host/seat/SeatGuestImageRecipe.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvane {
namespace seat_guest_image_recipe_test {
namespace {

using Recipe = SeatGuestImageRecipe;

const Recipe::GuestFile* find(const std::vector<Recipe::GuestFile>& files, std::string_view path) {
    const auto found = std::find_if(files.begin(), files.end(), [&](const auto& file) { return file.path == path; });
    return found == files.end() ? nullptr : &*found;
}

TEST(SeatGuestImageRecipeTest, TheRunIsOneArgumentVectorWithQuotedHookPaths) {
    const auto arguments = Recipe::mmdebstrapArguments({.suite = "bookworm",
                                                        .mirrors = {"deb http://m.example/debian bookworm main"},
                                                        .runtimePackages = {"libssl3", "libfmt9"},
                                                        .withDesktop = false,
                                                        .stagingFolder = "/w/stage",
                                                        .packageCache = "/c/it's",
                                                        .bootOutput = "/w",
                                                        .image = "/w/Disk.img.part"});
    const std::vector<std::string> want{
        "mmdebstrap",
        "--variant=apt",
        "--format=ext2",
        "--skip=essential/unlink",
        "--aptopt=APT::Install-Recommends \"false\"",
        "--include=linux-image-amd64,initramfs-tools,systemd-sysv,udev,kmod,mount,e2fsprogs,libssl3,libfmt9",
        "--setup-hook=copy-in '/c/it'\\''s/var' /",
        "--essential-hook=copy-in '/w/stage/etc' '/w/stage/usr' /",
        "--customize-hook=sync-out /var/cache/apt/archives '/c/it'\\''s/var/cache/apt/archives'",
        "--customize-hook=copy-out /boot '/w'",
        "bookworm",
        "/w/Disk.img.part",
        "deb http://m.example/debian bookworm main",
    };
    EXPECT_EQ(arguments, want);
    const auto desktop = Recipe::basePackages(true);
    for (const char* name : {"xserver-xorg-core", "openbox", "linux-image-amd64"}) {
        EXPECT_NE(std::find(desktop.begin(), desktop.end(), name), desktop.end()) << name;
    }
}

TEST(SeatGuestImageRecipeTest, TheAgentStartsAtBootOnTheScreenItHas) {
    const struct {
        bool withDesktop;
        std::string execStart;
        bool hasDisplay;
    } cases[] = {
        {true, "ExecStart=/usr/local/bin/orvane-host --seat-agent --desktop x11\n", true},
        {false, "ExecStart=/usr/local/bin/orvane-host --seat-agent\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.withDesktop);
        const auto files = Recipe::guestFiles(c.withDesktop);
        const auto* agent = find(files, "/etc/systemd/system/orvane-seat-agent.service");
        ASSERT_TRUE(agent);
        EXPECT_NE(agent->content.find(c.execStart), std::string::npos) << agent->content;
        EXPECT_NE(agent->content.find("User=seat\n"), std::string::npos);
        EXPECT_NE(agent->content.find("Restart=always\n"), std::string::npos);
        EXPECT_EQ(agent->content.find("DISPLAY=:0") != std::string::npos, c.hasDisplay);
        EXPECT_EQ(find(files, "/etc/systemd/system/orvane-seat-display.service") != nullptr, c.hasDisplay);
        // Each of our units is enabled by its link, as systemctl enable would.
        for (const auto& file : files) {
            if (!file.path.ends_with(".service") || file.path.find(".wants/") != std::string::npos ||
                !file.path.starts_with("/etc/systemd/system/")) {
                continue;
            }
            const auto name = file.path.substr(file.path.rfind('/') + 1);
            const auto* link = find(files, "/etc/systemd/system/multi-user.target.wants/" + name);
            ASSERT_TRUE(link) << name;
            EXPECT_EQ(link->linkTarget, file.path);
        }
        const auto* network = find(files, "/etc/systemd/system/multi-user.target.wants/systemd-networkd.service");
        ASSERT_TRUE(network);
        const auto* mount = find(files, "/usr/local/lib/orvane/mount-seat-shares");
        ASSERT_TRUE(mount);
        EXPECT_EQ(mount->mode, 0755u);
        EXPECT_NE(mount->content.find(std::string(Recipe::sharesMountRoot)), std::string::npos);
    }
}

}  // namespace
}  // namespace seat_guest_image_recipe_test
}  // namespace orvane
