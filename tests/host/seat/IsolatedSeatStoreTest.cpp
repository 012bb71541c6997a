#include "host/seat/IsolatedSeatStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include "core/common/JsonCodingDetail.h"
#include "platform/runtime/VirtualRuntime.h"
#include "platform/store/AtomicFile.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

constexpr int64_t virtualNowMs = 1'800'000'000'000;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A sparse file of `bytes`, last written `ageSeconds` before virtual now.
void makeImage(const fs::path& path, int64_t bytes, double ageSeconds) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, bytes), 0);
    const int64_t modifiedMs = virtualNowMs - static_cast<int64_t>(ageSeconds * 1000);
    const timespec times[2] = {{modifiedMs / 1000, (modifiedMs % 1000) * 1'000'000},
                               {modifiedMs / 1000, (modifiedMs % 1000) * 1'000'000}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

class IsolatedSeatStoreTest : public ::testing::Test {
  protected:
    IsolatedSeatStoreTest() { runtime.setWallMs(virtualNowMs); }

    IsolatedSeatStore makeStore(SeatMachineLimits limits = {.logicalCPUs = 16, .memoryBytes = uint64_t{36} << 30}) {
        return IsolatedSeatStore({.dataFolder = root / "data/OrvaneHost",
                                  .cacheFolder = root / "cache/OrvaneHost",
                                  .homeFolder = root / "home",
                                  .applicationsFolder = root / "Applications",
                                  .limits = limits},
                                 runtime.clock());
    }

    TemporaryFolder root;
    VirtualRuntime runtime;
};

TEST_F(IsolatedSeatStoreTest, AgentConfigCarriesTheTokenAndGateway) {
    auto store = makeStore();
    auto config = store.loadOrCreateConfig();
    store.syncGuestHelperAssets(config, 9475, 9476);
    // The guest's own user reads it through the share; on the host the data
    // folder above it is private.
    EXPECT_EQ(testing::fileMode(store.agentConfigURL()), 0644u);
    EXPECT_EQ(testing::fileMode(store.guestHelperDir()), 0755u);
    EXPECT_EQ(testing::fileMode(store.appSupportDir()), 0700u);
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(store.guestHelperDir()), fs::directory_iterator()),
              std::vector<fs::path>{store.agentConfigURL()});
    auto launch = json::decodeText<SeatAgentLaunchConfig>(readText(store.agentConfigURL()));
    ASSERT_TRUE(launch.has_value());
    EXPECT_EQ(*launch, (SeatAgentLaunchConfig{.token = config.agentSecretToken,
                                              .hostGatewayIP = "192.168.64.1",
                                              .tcpPort = 9475,
                                              .vsockPort = 9476,
                                              .sharedMountRoot = "/Volumes/My Shared Files"}));
    // Pretty-printed, keys sorted.
    const auto text = readText(store.agentConfigURL());
    EXPECT_LT(text.find("\"hostGatewayIP\""), text.find("\"sharedMountRoot\""));
    EXPECT_LT(text.find("\"tcpPort\""), text.find("\"token\""));
    EXPECT_NE(text.find('\n'), std::string::npos);
}

TEST_F(IsolatedSeatStoreTest, ConfigurationDefaultsStayUntilDamaged) {
    fs::create_directories(root / "home/Documents");
    fs::create_directories(root / "home/.gemini/antigravity/scratch");
    auto store = makeStore();
    const auto first = store.loadOrCreateConfig();
    EXPECT_EQ(first.cpuCount, 5);
    EXPECT_EQ(first.memoryGB, 10);
    EXPECT_EQ(first.diskGB, 80);
    EXPECT_EQ(first.agentSecretToken.size(), 44u);
    EXPECT_EQ(first.sharedFolderPaths,
              (std::map<std::string, std::string>{{"Documents", (root / "home/Documents").string()},
                                                  {"Projects", (root / "home/.gemini/antigravity/scratch").string()}}));
    ASSERT_TRUE(first.networkMACAddress.has_value());
    EXPECT_EQ(first.networkMACAddress->size(), 17u);
    EXPECT_EQ(std::stoi(first.networkMACAddress->substr(0, 2), nullptr, 16) & 0x03, 0x02);
    EXPECT_EQ(testing::fileMode(store.configURL()), 0600u);
    EXPECT_EQ(store.loadOrCreateConfig(), first);

    // An unknown key is read past and the file left as it is.
    auto text = readText(store.configURL());
    text.insert(text.find('{') + 1, "\"futureKey\": 1,");
    writeText(store.configURL(), text);
    EXPECT_EQ(store.loadOrCreateConfig(), first);
    EXPECT_EQ(readText(store.configURL()), text);

    // A missing required key: the whole configuration is new, the old bytes
    // are kept beside it.
    auto damaged = text;
    const auto at = damaged.find("\"lastScaleFactor\"");
    damaged.erase(at, damaged.find('\n', at) - at + 1);
    writeText(store.configURL(), damaged);
    const auto replaced = store.loadOrCreateConfig();
    EXPECT_NE(replaced.agentSecretToken, first.agentSecretToken);
    EXPECT_NE(replaced.networkMACAddress, first.networkMACAddress);
    EXPECT_EQ(readText(store.damagedConfigURL()), damaged);
    EXPECT_EQ(store.loadOrCreateConfig(), replaced);
}

TEST_F(IsolatedSeatStoreTest, OptionalFieldsAndDates) {
    auto store = makeStore();
    auto config = store.loadOrCreateConfig();
    EXPECT_EQ(readText(store.configURL()).find("installedOSBuild"), std::string::npos);
    store.markInstallCompleted("26B131", std::nullopt);
    const auto installed = store.loadOrCreateConfig();
    EXPECT_EQ(installed.installedOSBuild, "26B131");
    EXPECT_EQ(installed.installedOSVersion, std::nullopt);
    ASSERT_TRUE(installed.installedAt.has_value());
    EXPECT_DOUBLE_EQ(json::secondsSinceReferenceDate(*installed.installedAt), 1'800'000'000.0 - 978'307'200.0);
    EXPECT_EQ(installed.agentSecretToken, config.agentSecretToken);
    EXPECT_EQ(readText(store.installCompleteMarkerURL()), "installed\n");
}

TEST_F(IsolatedSeatStoreTest, InstalledNeedsTheMarkerDiskKernelAndInitramfs) {
    auto store = makeStore();
    const std::vector<fs::path> files = {store.installCompleteMarkerURL(), store.diskImageURL(), store.guestKernelURL(),
                                         store.guestInitrdURL()};
    for (size_t missing = 0; missing < files.size(); ++missing) {
        SCOPED_TRACE(files[missing].filename().string());
        fs::remove_all(store.bundleURL());
        for (size_t i = 0; i < files.size(); ++i) {
            if (i != missing) writeText(files[i], "x");
        }
        EXPECT_FALSE(store.isInstalled());
    }
    for (const auto& file : files) writeText(file, "x");
    EXPECT_TRUE(store.isInstalled());
    EXPECT_FALSE(store.hasSavedState());
    writeText(store.savedStateURL(), "state");
    EXPECT_TRUE(store.hasSavedState());
    store.removeSavedState();
    EXPECT_FALSE(store.hasSavedState());
    ASSERT_TRUE(store.resetBundleForFreshInstall().has_value());
    EXPECT_TRUE(fs::is_empty(store.bundleURL()));
}

TEST_F(IsolatedSeatStoreTest, SparseDiskImage) {
    auto store = makeStore();
    writeText(store.diskImageURL(), "old contents");
    ::chmod(store.diskImageURL().c_str(), 0644);
    for (const auto& [requested, gib] : std::vector<std::pair<int64_t, int64_t>>{{20, 32}, {80, 80}}) {
        SCOPED_TRACE(requested);
        ASSERT_TRUE(store.createSparseDiskImage(requested).has_value());
        struct stat info {};
        ASSERT_EQ(::stat(store.diskImageURL().c_str(), &info), 0);
        EXPECT_EQ(info.st_size, gib << 30);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_LT(info.st_blocks * 512, int64_t{1} << 20);  // nearly nothing allocated
    }
    struct stat info {};
    ASSERT_TRUE(store.createSparseDiskImage(20).has_value());
    ASSERT_EQ(::stat(store.diskImageURL().c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 34'359'738'368);
}

TEST_F(IsolatedSeatStoreTest, DiskImageFailureSaysWhere) {
    auto store = makeStore();
    fs::create_directories(store.diskImageURL());  // a folder in the way
    auto made = store.createSparseDiskImage(40);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().code, EISDIR);
    EXPECT_EQ(made.error().description, "无法创建独立席位虚拟磁盘 (" + store.diskImageURL().string() + ")");
}

TEST_F(IsolatedSeatStoreTest, PackageCacheProbe) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, double>> packages;  // bytes, age in seconds
        std::optional<int64_t> recorded;
        std::optional<int64_t> override;
        IsolatedSeatStore::IPSWCacheProbe probe;  // fileURL filled in when packages exist
    };
    const int64_t fallback = IsolatedSeatStore::expectedDefaultPackageBytes;
    const std::vector<Case> cases = {
        {"empty", {}, std::nullopt, std::nullopt, {.expectedBytes = fallback}},
        {"a first build filling it",
         {{5000, 1}, {7000, 30}},
         std::nullopt,
         std::nullopt,
         {.currentBytes = 12000, .expectedBytes = fallback, .isActiveExternalDownload = true}},
        {"a first build's leftovers",
         {{5000, 30}},
         std::nullopt,
         std::nullopt,
         {.currentBytes = 5000, .expectedBytes = fallback}},
        {"a finished build's cache",
         {{5000, 3}, {7000, 3}},
         12000,
         std::nullopt,
         {.currentBytes = 12000, .expectedBytes = 12000, .isComplete = true}},
        {"within 1024 bytes of the record",
         {{11000, 3600}},
         12000,
         std::nullopt,
         {.currentBytes = 11000, .expectedBytes = 12000, .isComplete = true}},
        {"partly cleared", {{5000, 3600}}, 12000, std::nullopt, {.currentBytes = 5000, .expectedBytes = 12000}},
        {"override 0 while written", {{5000, 1}}, std::nullopt, 0, {.currentBytes = 5000, .expectedBytes = 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = makeStore();
        fs::remove_all(store.ipswCacheDir());
        fs::create_directories(store.packageArchiveDir() / "partial");
        for (size_t i = 0; i < c.packages.size(); ++i) {
            makeImage(store.packageArchiveDir() / fmt::format("p{}_1.0_amd64.deb", i), c.packages[i].first,
                      c.packages[i].second);
        }
        // A download in progress and other files are not packages.
        makeImage(store.packageArchiveDir() / "partial/q_1.0_amd64.deb", 100000, 0);
        writeText(store.packageArchiveDir() / "lock", "");
        if (c.recorded) writeText(store.packageRecordURL(), std::to_string(*c.recorded));
        auto want = c.probe;
        if (!c.packages.empty()) want.fileURL = store.packageArchiveDir();
        EXPECT_EQ(store.probeIPSWCache(c.override), want);
    }
}

TEST_F(IsolatedSeatStoreTest, PackageCacheRecordAndClearing) {
    auto store = makeStore();
    fs::create_directories(store.packageArchiveDir());
    makeImage(store.packageArchiveDir() / "a_1_amd64.deb", 4096, 100);
    makeImage(store.packageArchiveDir() / ".b_1_amd64.deb", 1 << 20, 100);
    writeText(store.packageArchiveDir() / "lock", "keep");
    EXPECT_FALSE(store.probeIPSWCache(std::nullopt).isComplete);
    store.recordPackageCache();
    EXPECT_EQ(readText(store.packageRecordURL()), std::to_string(4096 + (1 << 20)));
    // Hidden packages count for the record but are not probed.
    EXPECT_EQ(store.probeIPSWCache(std::nullopt).currentBytes, 4096);
    EXPECT_EQ(store.clearIPSWCache(), 4096 + (1 << 20));
    EXPECT_TRUE(fs::exists(store.packageArchiveDir() / "lock"));
    EXPECT_FALSE(fs::exists(store.packageRecordURL()));
    EXPECT_EQ(store.clearIPSWCache(), 0);
    EXPECT_EQ(store.probeIPSWCache(std::nullopt),
              (IsolatedSeatStore::IPSWCacheProbe{.expectedBytes = IsolatedSeatStore::expectedDefaultPackageBytes}));
}

TEST_F(IsolatedSeatStoreTest, SharedDirectories) {
    fs::create_directories(root / "Applications");
    fs::create_directories(root / "projects");
    auto store = makeStore();
    auto config = store.loadOrCreateConfig();
    config.sharedFolderPaths = {{"OrvaneSeat", (root / "projects").string()},
                                {"Gone", (root / "deleted").string()},
                                {"Work", (root / "projects").string()}};
    const auto share = store.makeVirtioFSShare(config);
    EXPECT_EQ(share.names, (std::vector<std::string>{"HostApps", "OrvaneSeat", "Work"}));
    EXPECT_EQ(share.directories.at("OrvaneSeat"), (SeatSharedDirectory{store.guestHelperDir(), true}));
    EXPECT_EQ(share.directories.at("HostApps"), (SeatSharedDirectory{root / "Applications", true}));
    EXPECT_EQ(share.directories.at("Work"), (SeatSharedDirectory{root / "projects", false}));
    EXPECT_TRUE(fs::exists(store.agentConfigURL()));
}

TEST(IsolatedSeatStoreLimitsTest, RecommendedSizes) {
    constexpr uint64_t gib = uint64_t{1} << 30;
    for (const auto& [cpus, want] :
         std::vector<std::pair<int64_t, int64_t>>{{10, 4}, {14, 4}, {16, 5}, {18, 6}, {20, 6}, {24, 8}, {64, 8}}) {
        SCOPED_TRACE(cpus);
        EXPECT_EQ(IsolatedSeatStore::recommendedCPUCount({.logicalCPUs = cpus}), want);
    }
    EXPECT_EQ(IsolatedSeatStore::recommendedCPUCount({.logicalCPUs = 24, .maximumCPUs = 6}), 6);
    EXPECT_EQ(IsolatedSeatStore::recommendedCPUCount({.logicalCPUs = 4, .minimumCPUs = 5}), 5);
    for (const auto& [memory, want] :
         std::vector<std::pair<uint64_t, int64_t>>{{16 * gib, 6}, {24 * gib, 8}, {36 * gib, 10}, {64 * gib, 12}}) {
        SCOPED_TRACE(memory >> 30);
        EXPECT_EQ(IsolatedSeatStore::recommendedMemoryGB({.memoryBytes = memory}), want);
    }
    EXPECT_EQ(IsolatedSeatStore::recommendedMemoryGB({.memoryBytes = 64 * gib, .maximumMemoryBytes = 8 * gib}), 8);
    EXPECT_EQ(IsolatedSeatStore::recommendedMemoryGB({.memoryBytes = 64 * gib, .minimumMemoryBytes = 16 * gib}), 16);
    EXPECT_EQ(IsolatedSeatStore::recommendedMemoryGB({.memoryBytes = 64 * gib, .maximumMemoryBytes = 2 * gib}), 4);
}

}  // namespace
}  // namespace orvane
