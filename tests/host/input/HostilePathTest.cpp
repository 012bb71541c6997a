#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "host/input/ClipboardSync.h"
#include "host/input/MacFileService.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/input/support/FileTestRoot.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// One table of hostile paths over every way a client names a path: a read,
// a listing, files for the pasteboard and an upload folder. Each is refused
// with the service's words or left out; nothing outside is read or written,
// and a FIFO never stalls a call (the test would hang).
TEST(HostilePathTest, EveryWayOfNamingAPathRefusesTheHostileOnes) {
    VirtualRuntime runtime;
    testing::FileTestRoot root;
    const fs::path documents = root.home() / "Documents";
    fs::create_symlink("/etc/shadow", documents / "shadow");
    fs::create_symlink(root.home() / ".ssh", documents / "keys");
    testing::FileTestRoot::write(documents / "swapped.png", testing::FileTestRoot::png(8, 8));
    ASSERT_EQ(0, ::mkfifo((documents / "x.png").c_str(), 0600));

    auto policy = root.policy();
    const fs::path swapped = documents / "swapped.png";
    MacFileService service(
        {.policy = *policy, .clock = runtime.clock(), .afterPathCheck = [&](const std::string& resolved) {
             // Another process swaps a link in after the checks.
             if (resolved != swapped.string()) return;
             fs::remove(swapped);
             fs::create_symlink(root.home() / ".ssh/id_rsa", swapped);
         }});
    auto desktop = SimulatedDesktop::make(runtime, defaultDesktopScene());
    auto clipboard =
        ClipboardSync::create({.runtime = runtime, .pasteboard = desktop.services.pasteboard, .policy = policy});

    const std::string missing = "文件不存在：";
    const std::string blocked = "出于安全策略，禁止远端读取系统或敏感路径：";
    struct Case {
        std::string path;
        std::string readError;  // the start of the read's refusal
    };
    const std::vector<Case> cases = {
        {"~/Documents/../../../../../../../../etc/passwd", blocked},
        {"~/Documents/%2e%2e/%2e%2e/etc/passwd", missing},
        {"~root/.ssh/id_rsa", blocked},
        {"Documents/secret.txt", blocked},
        {"file:///etc/passwd", blocked},
        {(documents / "shadow").string(), blocked},
        {(documents / "keys/id_rsa").string(), blocked},
        {swapped.string(), missing},
        {(documents / "a").string() + std::string(1, '\0') + "b", blocked},
        {(documents / std::string(300, 'n')).string(), blocked},
        {"/" + std::string(4999, 'p'), blocked},
        {"/proc/self/environ", blocked},
        {(root.root() / "xdg/data/OrvaneHost/Keychain/pairing").string(), blocked},
        {"~/.quintle_beacon_token", blocked},
        {"~/.SSH/id_rsa", blocked},
        {(documents / "x.png").string(), "仅支持读取常规文件（已拒绝设备/管道文件）："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 120));
        for (std::optional<int64_t> preview : {std::optional<int64_t>(), std::optional<int64_t>(256)}) {
            auto read = service.readFileData(c.path, preview);
            if (fs::is_symlink(swapped)) {
                fs::remove(swapped);
                testing::FileTestRoot::write(swapped, testing::FileTestRoot::png(8, 8));
            }
            EXPECT_FALSE(read.data.has_value());
            ASSERT_TRUE(read.error.has_value());
            EXPECT_TRUE(read.error->starts_with(c.readError)) << *read.error;
        }
        for (const auto& entry : service.listDirectory(c.path, true).entries) {
            EXPECT_FALSE(entry.thumbnailJPEG.has_value()) << entry.path;
        }
        // The swapped file is a plain image when the pasteboard takes it; its
        // read goes through the same non-following open as the service's.
        if (c.path != swapped.string()) {
            EXPECT_TRUE(clipboard->normalizedFilePaths({c.path}).empty());
        }
        auto upload = service.saveUploadedFile(c.path, "dropped.txt", Bytes{'x'}, false);
        // A literal "%2e%2e" is an ordinary folder name inside Documents.
        if (c.path.find("%2e") != std::string::npos) {
            EXPECT_TRUE(upload.savedPath && upload.savedPath->starts_with((documents / "%2e%2e").string()));
        } else {
            EXPECT_FALSE(upload.savedPath.has_value()) << *upload.savedPath;
        }
    }
    // Nothing was written anywhere.
    fs::remove_all(documents / "%2e%2e");
    for (const auto& entry : fs::recursive_directory_iterator(root.root())) {
        EXPECT_NE("dropped.txt", entry.path().filename().string()) << entry.path();
    }
    // Listing a blocked folder shows names but never reads them.
    auto keys = service.listDirectory("~/.ssh", true);
    ASSERT_EQ(1u, keys.entries.size());
    EXPECT_EQ("id_rsa", keys.entries[0].name);
    EXPECT_EQ(0u, service.debugState().thumbnailsMade);
}

TEST(HostilePathTest, ThePolicyComparesWithoutCaseAndKeepsAHomeUnderVarUsable) {
    FilePathPolicy policy({.home = "/var/home/ann",
                           .extraBlocked = {"/var/home/ann/.local/share"},
                           .uploadFolders = {"/var/home/ann/Desktop"},
                           .transferFolder = "/var/home/ann/Downloads/OrvaneTransfers",
                           .volumes = {"/run/media/ann/USB"}});
    struct Case {
        const char* path;
        bool blocked;
        bool writable;
    };
    const Case cases[] = {
        {"/var/home/ann/Desktop/a", false, true},
        {"/var/home/ann/.SSH/id_rsa", true, false},
        {"/var/home/ann/LIBRARY/x", true, false},
        {"/var/home/ann/.Local/share/OrvaneHost", true, false},
        {"/VAR/log", true, false},
        {"/Etc", true, false},
        {"/run/media/ann/USB/photos", false, true},
        {"/run/user/1000/bus", true, false},
        {"/var/home/ann/Downloads/OrvaneTransfers", false, true},
        {"/var/home/ann", false, false},
        {"/home/other", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.blocked, policy.isBlocked(c.path));
        EXPECT_EQ(c.writable, policy.isAllowedWriteDirectory(c.path));
    }
    EXPECT_EQ("/var/home/ann/x", policy.standardized(" ~/./a/../x "));
    EXPECT_EQ(std::nullopt, policy.standardized("~ann/x"));
}

}  // namespace
}  // namespace orvane
