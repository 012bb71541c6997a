#include "core/endpoints/BeaconTokenFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/BeaconFixture.h"

namespace orvane {
namespace {

TEST(BeaconTokenFileTest, UsesOnlyAPrivateSmallRegularFile) {
    testing::TemporaryFolder home;
    const auto read = [&] { return BeaconTokenFile::read(home.path()); };
    EXPECT_EQ(read(), std::unexpected(BeaconTokenProblem::missing));

    testing::writeTokenFile(home.path(), "  token-0600\r\n", 0600);
    EXPECT_EQ(read(), std::string("token-0600"));
    testing::writeTokenFile(home.path(), std::string(4096, 't'), 0400);
    EXPECT_EQ(read(), std::string(4096, 't'));

    struct Case {
        std::string name;
        std::string content;
        mode_t mode;
        BeaconTokenProblem problem;
    };
    const std::vector<Case> cases = {
        {"0644", "token", 0644, BeaconTokenProblem::unsafe},
        {"0640", "token", 0640, BeaconTokenProblem::unsafe},
        {"0604", "token", 0604, BeaconTokenProblem::unsafe},
        {"5 KiB", std::string(5120, 't'), 0600, BeaconTokenProblem::unsafe},
        {"4 KiB and one byte", std::string(4097, 't'), 0600, BeaconTokenProblem::unsafe},
        {"blank", " \n\t ", 0600, BeaconTokenProblem::blank},
        {"a line break inside", "tok\r\nX-Evil: 1", 0600, BeaconTokenProblem::unreadable},
        {"not UTF-8", "tok\xff", 0600, BeaconTokenProblem::unreadable},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        testing::writeTokenFile(home.path(), each.content, each.mode);
        EXPECT_EQ(read(), std::unexpected(each.problem));
    }
}

TEST(BeaconTokenFileTest, ASymbolicLinkToAFifoIsRefusedWithoutWaiting) {
    testing::TemporaryFolder home;
    const auto fifo = home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, home / ".quintle_beacon_token");
    EXPECT_EQ(BeaconTokenFile::read(home.path()), std::unexpected(BeaconTokenProblem::unsafe));

    std::filesystem::create_directory(home / "folder", home.path());
    std::filesystem::remove(home / ".quintle_beacon_token");
    std::filesystem::create_symlink(home / "folder", home / ".quintle_beacon_token");
    EXPECT_EQ(BeaconTokenFile::read(home.path()), std::unexpected(BeaconTokenProblem::unsafe));
}

}  // namespace
}  // namespace orvane
