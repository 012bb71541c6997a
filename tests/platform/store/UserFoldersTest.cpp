#include "platform/store/UserFolders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/store/MimeTypes.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

AppFolders::EnvironmentLookup environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(UserFoldersTest, TheUserDirsFileNamesTheFoldersAndDefaultsFillTheRest) {
    testing::TemporaryFolder root;
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "user-dirs.dirs") << R"dirs(# written by xdg-user-dirs-update
XDG_DESKTOP_DIR="$HOME/Schreibtisch"
XDG_DOWNLOAD_DIR="/data/dl"
XDG_DOCUMENTS_DIR="relative/ignored"
XDG_PICTURES_DIR="$HOME/../../etc"
XDG_MUSIC_DIR="$(rm -rf ~)"
XDG_VIDEOS_DIR=$HOME/Unquoted
XDG_PUBLICSHARE_DIR="$HOME"
)dirs";
    const auto folders = UserFolders::fromEnvironment(
        environment({{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", (root / "config").string()}}));
    ASSERT_TRUE(folders.has_value());
    const struct {
        UserFolders::Kind kind;
        const char* path;
    } cases[] = {
        {UserFolders::Kind::desktop, "/home/ann/Schreibtisch"},
        {UserFolders::Kind::downloads, "/data/dl"},
        {UserFolders::Kind::documents, "/home/ann/Documents"},  // a relative value is not used
        {UserFolders::Kind::pictures, "/etc"},                  // absolute paths are the user's own choice
        {UserFolders::Kind::music, "/home/ann/Music"},          // nothing is run
        {UserFolders::Kind::videos, "/home/ann/Videos"},        // unquoted: not the file's form
        {UserFolders::Kind::publicShare, "/home/ann"},
        {UserFolders::Kind::templates, "/home/ann/Templates"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fs::path(c.path), folders->folder(c.kind));
    }
    EXPECT_EQ(fs::path("/home/ann/.local/share/QuenlyEcosystem"), folders->ecosystemFolder());
}

TEST(UserFoldersTest, TheEcosystemFolderIsMadePrivateUnderTheDataHome) {
    testing::TemporaryFolder root;
    const auto folders = UserFolders::fromEnvironment(
        environment({{"HOME", (root / "home").string()}, {"XDG_DATA_HOME", (root / "data").string()}}));
    ASSERT_TRUE(folders.has_value());
    EXPECT_EQ(root / "home" / "Desktop", folders->folder(UserFolders::Kind::desktop));
    const auto made = folders->createEcosystemFolder();
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(root / "data" / "QuenlyEcosystem", *made);
    EXPECT_EQ(0700u, testing::fileMode(*made));

    EXPECT_EQ(StoreErrorKind::noHomeFolder,
              UserFolders::fromEnvironment(environment({{"HOME", "relative"}})).error().kind);
}

TEST(UserFoldersTest, VolumesAreTheRemovableMountsOfTheTable) {
    const auto volumes = UserFolders::parseMountTable(
        "sysfs /sys sysfs rw,nosuid 0 0\n"
        "/dev/nvme0n1p2 / ext4 rw,relatime 0 0\n"
        "/dev/sdb1 /media/ann/MY\\040STICK vfat rw,nosuid,nodev 0 0\n"
        "/dev/sr0 /run/media/ann/DVD iso9660 ro,nosuid 0 0\n"
        "server:/export /mnt/backup nfs4 rw 0 0\n"
        "tmpfs /media tmpfs rw 0 0\n"
        "broken-line\n"
        "/dev/sdc1 /mediafake/x ext4 rw 0 0\n");
    const std::vector<UserFolders::Volume> expected = {
        {"/media/ann/MY STICK", "MY STICK", "/dev/sdb1", "vfat", false},
        {"/run/media/ann/DVD", "DVD", "/dev/sr0", "iso9660", true},
        {"/mnt/backup", "backup", "server:/export", "nfs4", false},
    };
    EXPECT_EQ(expected, volumes);
    // The running system's table reads without error, whatever it holds.
    (void)UserFolders::mountedVolumes();
}

TEST(MimeTypesTest, ExtensionsMapByWeightCaseAndFolderOrder) {
    MimeTypes types;
    types.addGlobs(
        "# comment\n"
        "50:image/png:*.png\n"
        "50:text/x-c++src:*.C:cs\n"
        "50:text/x-csrc:*.c\n"
        "40:application/x-low:*.dat\n"
        "60:application/x-high:*.dat\n"
        "50:application/x-core:core:cs\n"
        "50:text/x-pattern:*.[ch]x\n"
        "oops:not/a-line:*.bad\n");
    types.addGlobs("50:image/x-user-png:*.png\n");  // a later folder (the user's) wins a tie
    const struct {
        const char* extension;
        std::optional<std::string> type;
    } cases[] = {
        {"png", "image/x-user-png"},   {".PNG", "image/x-user-png"}, {"C", "text/x-c++src"}, {"c", "text/x-csrc"},
        {"dat", "application/x-high"}, {"core", std::nullopt},       {"bad", std::nullopt},  {"", std::nullopt},
        {"cx", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(c.type, types.typeForExtension(c.extension));
    }
}

TEST(MimeTypesTest, TheSystemDatabaseKnowsTheCommonTypes) {
    if (!fs::exists("/usr/share/mime/globs2")) GTEST_SKIP() << "shared-mime-info is not installed";
    const auto& types = MimeTypes::system();
    EXPECT_EQ("image/png", types.typeForExtension("png"));
    EXPECT_EQ("image/jpeg", types.typeForExtension("JPG"));
    EXPECT_EQ("application/pdf", types.typeForExtension("pdf"));
    EXPECT_EQ(std::nullopt, types.typeForExtension("no-such-extension"));

    const auto folders = MimeTypes::systemFolders(environment({{"XDG_DATA_DIRS", "/a:relative:/b"}, {"HOME", "/h"}}));
    EXPECT_EQ((std::vector<fs::path>{"/b/mime", "/a/mime", "/h/.local/share/mime"}), folders);
}

}  // namespace
}  // namespace orvane
