#include "platform/store/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace atomic_file_test {
namespace {

namespace fs = std::filesystem;

size_t entryCount(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

void writeRaw(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(AtomicFileTest, WriteReplacesTheFileAndLeavesNoTemporary) {
    testing::TemporaryFolder root;
    const fs::path file = root / "state.json";
    ASSERT_TRUE(AtomicFile::write(file, asBytes("first version, longer")));
    ASSERT_TRUE(AtomicFile::write(file, asBytes("second")));
    auto read = AtomicFile::read(file, 64 << 20);
    ASSERT_TRUE(read);
    EXPECT_EQ(toString(*read), "second");
    EXPECT_EQ(entryCount(root.path()), 1u);
}

TEST(AtomicFileTest, EmptyContentsRoundTrip) {
    testing::TemporaryFolder root;
    ASSERT_TRUE(AtomicFile::write(root / "empty", {}));
    auto read = AtomicFile::read(root / "empty", 64 << 20);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
}

TEST(AtomicFileTest, AReadCanBeCappedAndAFileOverTheCapIsRefused) {
    testing::TemporaryFolder root;
    ASSERT_TRUE(AtomicFile::write(root / "six", asBytes("123456")));
    EXPECT_EQ("123456", toString(AtomicFile::read(root / "six", 6).value()));
    const auto refused = AtomicFile::read(root / "six", 5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(StoreErrorKind::refused, refused.error().kind);
}

TEST(AtomicFileTest, CreatesMissingParentsPrivateAndAppliesTheExactMode) {
    testing::TemporaryFolder root;
    const mode_t oldMask = ::umask(0077);  // the mode given must win over the umask
    const fs::path file = root / "a" / "b" / "shared.txt";
    auto written = AtomicFile::write(file, asBytes("x"), 0644);
    ::umask(oldMask);
    ASSERT_TRUE(written) << message(written.error());
    EXPECT_EQ(testing::fileMode(root / "a"), 0700u);
    EXPECT_EQ(testing::fileMode(root / "a" / "b"), 0700u);
    EXPECT_EQ(testing::fileMode(file), 0644u);
    ASSERT_TRUE(AtomicFile::write(root / "secret", asBytes("s")));
    EXPECT_EQ(testing::fileMode(root / "secret"), 0600u);
}

TEST(AtomicFileTest, ExistingFoldersKeepTheirMode) {
    testing::TemporaryFolder root;
    fs::create_directory(root / "open");
    ::chmod((root / "open").c_str(), 0755);
    ASSERT_TRUE(AtomicFile::write(root / "open" / "f", asBytes("x")));
    EXPECT_EQ(testing::fileMode(root / "open"), 0755u);
}

TEST(AtomicFileTest, MissingFileReadsAsNotFound) {
    testing::TemporaryFolder root;
    auto read = AtomicFile::read(root / "absent", 64 << 20);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().isNotFound());
    EXPECT_EQ(read.error().description, "open " + (root / "absent").string() + ": No such file or directory");
}

TEST(AtomicFileTest, FailuresReachTheCallerWithTheErrnoText) {
    testing::TemporaryFolder root;
    writeRaw(root / "plain", "not a folder");

    auto underFile = AtomicFile::write(root / "plain" / "child" / "f", asBytes("x"));
    ASSERT_FALSE(underFile);
    EXPECT_EQ(underFile.error().kind, StoreErrorKind::system);
    EXPECT_EQ(underFile.error().code, ENOTDIR);
    EXPECT_NE(underFile.error().description.find("Not a directory"), std::string::npos);

    auto folders = AtomicFile::createFolders(root / "plain");
    ASSERT_FALSE(folders);
    EXPECT_EQ(folders.error().code, ENOTDIR);

    auto readFolder = AtomicFile::read(root.path(), 64 << 20);
    ASSERT_FALSE(readFolder);
    EXPECT_EQ(readFolder.error().code, EISDIR);

    auto noName = AtomicFile::write(root.path() / "", asBytes("x"));
    ASSERT_FALSE(noName);
    EXPECT_EQ(noName.error().kind, StoreErrorKind::refused);
}

// Files of outside origin: nothing that is not a regular file is read, a
// FIFO without a writer does not block, and a file over the limit is refused
// before its bytes are kept.
TEST(AtomicFileTest, OnlyRegularFilesWithinTheLimitAreRead) {
    testing::TemporaryFolder root;
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root / "zero");
    writeRaw(root / "big", std::string(4096, 'x'));
    fs::create_symlink(root / "big", root / "link");
    struct Case {
        const char* name;
        size_t limit;
        bool reads;
    };
    for (const Case& c : {Case{"fifo", 1 << 20, false}, Case{"zero", 1 << 20, false}, Case{"big", 4095, false},
                          Case{"big", 4096, true}, Case{"link", 4096, true}}) {
        SCOPED_TRACE(c.name);
        const auto read = AtomicFile::read(root / c.name, c.limit);
        EXPECT_EQ(read.has_value(), c.reads);
        if (!read) {
            EXPECT_EQ(read.error().kind, StoreErrorKind::refused);
        }
    }
}

TEST(AtomicFileTest, FailedRenameKeepsTheTargetAndRemovesTheTemporary) {
    testing::TemporaryFolder root;
    fs::create_directories(root / "target" / "inside");  // a non-empty folder cannot be renamed over
    auto written = AtomicFile::write(root / "target", asBytes("x"));
    ASSERT_FALSE(written);
    EXPECT_TRUE(fs::is_directory(root / "target" / "inside"));
    EXPECT_EQ(entryCount(root.path()), 1u);
}

TEST(AtomicFileTest, RemoveDeletesAndToleratesAMissingFile) {
    testing::TemporaryFolder root;
    ASSERT_TRUE(AtomicFile::write(root / "f", asBytes("x")));
    EXPECT_TRUE(AtomicFile::remove(root / "f"));
    EXPECT_FALSE(fs::exists(root / "f"));
    EXPECT_TRUE(AtomicFile::remove(root / "f"));
    fs::create_directories(root / "folder" / "x");
    EXPECT_FALSE(AtomicFile::remove(root / "folder"));
}

}  // namespace
}  // namespace atomic_file_test
}  // namespace orvane
