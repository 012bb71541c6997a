#include "core/security/PersistentHandshakeNonceStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "core/common/Base64.h"
#include "platform/store/AtomicFile.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int64_t start = 1'700'000'000'000;
constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();

// A nonce of `size` bytes that differs for each `seed`.
Bytes nonce(int seed, size_t size = 16) {
    Bytes bytes(size, 0xA5);
    for (size_t i = 0; i < 4 && i < size; ++i) bytes[i] = static_cast<uint8_t>(seed >> (8 * i));
    return bytes;
}

std::string key(int seed) { return base64Encode(nonce(seed)); }

class PersistentHandshakeNonceStoreTest : public ::testing::Test {
  protected:
    std::unique_ptr<PersistentHandshakeNonceStore> makeStore(double timeToLive = 600, int capacity = 4096,
                                                             std::optional<fs::path> path = std::nullopt) {
        auto store = std::make_unique<PersistentHandshakeNonceStore>(path.value_or(file), timeToLive, capacity,
                                                                     [this] { return now.load(); });
        store->onLog = [this](std::string line) { logLines.push_back(std::move(line)); };
        return store;
    }

    void writeFile(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    std::string fileText() const {
        auto bytes = AtomicFile::read(file, 64 << 20);
        return bytes ? toString(*bytes) : std::string("<missing>");
    }

    testing::TemporaryFolder root;
    fs::path file = root / "data" / "OrvaneHost" / "handshake_nonces.json";
    std::atomic<int64_t> now{start};
    std::vector<std::string> logLines;
};

TEST_F(PersistentHandshakeNonceStoreTest, ANonceIsClaimedOnce) {
    auto store = makeStore();
    EXPECT_FALSE(store->contains(nonce(1)));
    EXPECT_TRUE(store->claim(nonce(1)));
    EXPECT_TRUE(store->contains(nonce(1)));
    EXPECT_FALSE(store->claim(nonce(1)));
    EXPECT_TRUE(store->claim(nonce(2)));
    EXPECT_EQ(store->count(), 2u);
    EXPECT_TRUE(logLines.empty());
}

TEST_F(PersistentHandshakeNonceStoreTest, AReplayIsRefusedAcrossARestart) {
    ASSERT_TRUE(makeStore()->claim(nonce(7)));
    now += 599'000;
    auto restarted = makeStore();
    EXPECT_EQ(restarted->count(), 1u);
    EXPECT_FALSE(restarted->claim(nonce(7)));

    now += 2'000;  // past the time-to-live: loading drops it
    EXPECT_EQ(makeStore()->count(), 0u);
}

TEST_F(PersistentHandshakeNonceStoreTest, AnAgeEqualToTheTimeToLiveStillCounts) {
    auto store = makeStore();
    ASSERT_TRUE(store->claim(nonce(1)));
    now += 600'000;
    EXPECT_TRUE(store->contains(nonce(1)));
    EXPECT_FALSE(store->claim(nonce(1)));
    now += 1;
    EXPECT_FALSE(store->contains(nonce(1)));
    EXPECT_TRUE(store->claim(nonce(1)));
}

TEST_F(PersistentHandshakeNonceStoreTest, ClockJumpsKeepAgesHonest) {
    auto store = makeStore();
    ASSERT_TRUE(store->claim(nonce(1)));
    now += 10;
    ASSERT_TRUE(store->claim(nonce(2)));
    now = start - 1'000'000;  // clock set back: negative ages are young
    EXPECT_TRUE(store->contains(nonce(1)));
    now = start + 600'005;  // only the first has expired
    EXPECT_FALSE(store->contains(nonce(1)));
    EXPECT_TRUE(store->contains(nonce(2)));
    now = int64Min + 10;  // an age beyond int64 counts as expired
    EXPECT_FALSE(store->contains(nonce(2)));
    EXPECT_EQ(store->count(), 0u);
}

TEST_F(PersistentHandshakeNonceStoreTest, CapacityForgetsTheOldest) {
    auto store = makeStore(600, 2);
    ASSERT_TRUE(store->claim(nonce(1)));
    ASSERT_TRUE(store->claim(nonce(2)));
    ASSERT_TRUE(store->claim(nonce(3)));
    EXPECT_FALSE(store->contains(nonce(1)));
    EXPECT_TRUE(store->contains(nonce(2)));
    EXPECT_TRUE(store->contains(nonce(3)));
    EXPECT_TRUE(store->claim(nonce(1)));
    EXPECT_FALSE(store->contains(nonce(2)));
    EXPECT_EQ(store->count(), 2u);

    EXPECT_EQ(makeStore(600, 0)->capacity(), 1u);
    EXPECT_EQ(makeStore(600, -3)->capacity(), 1u);
}

TEST_F(PersistentHandshakeNonceStoreTest, ShortNoncesAreRefusedWithoutWriting) {
    auto store = makeStore();
    EXPECT_FALSE(store->claim(Bytes{}));
    EXPECT_FALSE(store->claim(nonce(1, 15)));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(store->count(), 0u);
    EXPECT_FALSE(store->contains(nonce(1, 15)));  // no minimum for a look-up

    EXPECT_TRUE(store->claim(nonce(1, 16)));
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(PersistentHandshakeNonceStoreTest, WritesVersionOneAndEntriesOldestFirst) {
    auto store = makeStore();
    ASSERT_TRUE(store->claim(nonce(1)));
    now += 5;
    ASSERT_TRUE(store->claim(Bytes(20, 0xFF)));
    const json expected = {{"version", 1},
                           {"entries",
                            {{{"nonce", key(1)}, {"seenAtMs", start}},
                             {{"nonce", base64Encode(Bytes(20, 0xFF))}, {"seenAtMs", start + 5}}}}};
    EXPECT_EQ(json::parse(fileText()), expected);
}

TEST_F(PersistentHandshakeNonceStoreTest, LoadingKeepsTheFirstOfRepeatsAndDropsExpiredEntries) {
    writeFile(json{{"version", 1},
                   {"entries",
                    {{{"nonce", key(1)}, {"seenAtMs", start - 500'000}},
                     {{"nonce", key(1)}, {"seenAtMs", start}},
                     {{"nonce", key(2)}, {"seenAtMs", start - 600'001}},
                     {{"nonce", key(3)}, {"seenAtMs", start - 600'000}},
                     {{"nonce", key(4)}, {"seenAtMs", int64Min}},  // age beyond int64: expired
                     {{"nonce", key(5)}, {"seenAtMs", int64Max}}}}}
                  .dump());
    const std::string before = fileText();
    auto store = makeStore();
    EXPECT_EQ(fileText(), before);  // loading never writes
    EXPECT_EQ(store->count(), 3u);
    EXPECT_FALSE(store->contains(nonce(2)));
    EXPECT_FALSE(store->contains(nonce(4)));
    EXPECT_TRUE(store->contains(nonce(5)));

    now += 100'001;  // the first entry's time applies: 600001 ms old now
    EXPECT_TRUE(store->claim(nonce(1)));
}

TEST_F(PersistentHandshakeNonceStoreTest, LoadingHonoursTheCapacityOldestOut) {
    writeFile(json{{"version", 1},
                   {"entries",
                    {{{"nonce", key(1)}, {"seenAtMs", start}},
                     {{"nonce", key(2)}, {"seenAtMs", start}},
                     {{"nonce", key(3)}, {"seenAtMs", start}}}}}
                  .dump());
    auto store = makeStore(600, 2);
    EXPECT_EQ(store->count(), 2u);
    EXPECT_FALSE(store->contains(nonce(1)));
    EXPECT_TRUE(store->contains(nonce(3)));
}

TEST_F(PersistentHandshakeNonceStoreTest, AnyMalformedPartEmptiesTheStoreUntilTheNextClaimRewritesIt) {
    const std::string good = R"({"nonce": ")" + key(1) + R"(", "seenAtMs": 1700000000000})";
    const std::string cases[] = {
        "not json",
        "",
        "[]",
        R"({"entries": [)" + good + "]}",
        R"({"version": 1})",
        R"({"version": "1", "entries": [)" + good + "]}",
        R"({"version": 1, "entries": {}})",
        R"({"version": 1, "entries": [)" + good + R"(, {"seenAtMs": 1}]})",
        R"({"version": 1, "entries": [)" + good + R"(, {"nonce": "AAAA"}]})",
        R"({"version": 1, "entries": [)" + good + R"(, {"nonce": 5, "seenAtMs": 1}]})",
        R"({"version": 1, "entries": [)" + good + R"(, {"nonce": "AAAA", "seenAtMs": "1"}]})",
        R"({"version": 1, "entries": [)" + good + R"(, {"nonce": "AAAA", "seenAtMs": 1.5}]})",
        R"({"version": 1, "entries": [)" + good + R"(, {"nonce": "AAAA", "seenAtMs": 9223372036854775808}]})",
        R"({"version": 1, "entries": [)" + good + R"(, 7]})",
    };
    for (const auto& contents : cases) {
        writeFile(contents);
        auto store = makeStore();
        EXPECT_EQ(store->count(), 0u) << contents;
        EXPECT_EQ(fileText(), contents);
    }
    writeFile(R"({"version": 7, "extra": true, "entries": [)" + good + "]}");
    EXPECT_EQ(makeStore()->count(), 1u) << "any version and unknown keys are accepted";

    writeFile("not json");
    ASSERT_TRUE(makeStore()->claim(nonce(9)));
    EXPECT_EQ(json::parse(fileText())["entries"].size(), 1u);
}

TEST_F(PersistentHandshakeNonceStoreTest, WithoutAFileEverythingStaysInMemory) {
    PersistentHandshakeNonceStore store(std::nullopt, 600, 4096, [this] { return now.load(); });
    EXPECT_TRUE(store.claim(nonce(1)));
    EXPECT_FALSE(store.claim(nonce(1)));
    store.flush();
    EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST_F(PersistentHandshakeNonceStoreTest, ATimeToLiveOfZeroOrLessNeverExpires) {
    for (double timeToLive : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()}) {
        fs::remove(file);
        now = start;
        auto store = makeStore(timeToLive, 2);
        EXPECT_EQ(store->timeToLiveMs(), 0);
        ASSERT_TRUE(store->claim(nonce(1)));
        now += 1'000'000'000'000;
        EXPECT_FALSE(store->claim(nonce(1)));
        EXPECT_EQ(makeStore(timeToLive, 2)->count(), 1u);  // nor does loading drop it
        ASSERT_TRUE(store->claim(nonce(2)));
        ASSERT_TRUE(store->claim(nonce(3)));
        EXPECT_FALSE(store->contains(nonce(1)));
    }
    EXPECT_EQ(makeStore(0.0015)->timeToLiveMs(), 1);
    EXPECT_EQ(makeStore(1e300)->timeToLiveMs(), int64Max);
}

TEST_F(PersistentHandshakeNonceStoreTest, RepeatsLeftBeforeTheHeadMergeOnLoad) {
    // Without expiry nothing compacts the order list, so the consumed slot of
    // nonce 1 is written again beside its new one.
    auto store = makeStore(0, 1);
    ASSERT_TRUE(store->claim(nonce(1)));
    ASSERT_TRUE(store->claim(nonce(2)));  // evicts 1
    now += 10;
    ASSERT_TRUE(store->claim(nonce(1)));  // evicts 2
    const json expected = {
        {"version", 1},
        {"entries", {{{"nonce", key(1)}, {"seenAtMs", start + 10}}, {{"nonce", key(1)}, {"seenAtMs", start + 10}}}}};
    EXPECT_EQ(json::parse(fileText()), expected);
    auto restarted = makeStore(0, 1);
    EXPECT_EQ(restarted->count(), 1u);
    EXPECT_FALSE(restarted->claim(nonce(1)));
    EXPECT_TRUE(restarted->claim(nonce(2)));
}

TEST_F(PersistentHandshakeNonceStoreTest, EvictionKeepsTheNewestOverManyCompactions) {
    PersistentHandshakeNonceStore store(std::nullopt, 600, 2000, [this] { return now.load(); });
    for (int i = 0; i < 7000; ++i) ASSERT_TRUE(store.claim(nonce(i)));
    EXPECT_EQ(store.count(), 2000u);
    for (int i = 0; i < 7000; i += 7) EXPECT_EQ(store.contains(nonce(i)), i >= 5000) << i;
}

// The failures are injected through where the file must go: below a
// regular file (ENOTDIR), then where a folder stands (EISDIR).
TEST_F(PersistentHandshakeNonceStoreTest, AFailedWriteIsToldOncePerCause) {
    writeFile("placeholder");
    const fs::path blocked = file / "handshake_nonces.json";
    auto store = makeStore(600, 4096, blocked);
    EXPECT_TRUE(store->claim(nonce(1), start));
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("nonce store not saved"), std::string::npos);
    EXPECT_NE(logLines[0].find("Not a directory"), std::string::npos);
    EXPECT_FALSE(store->claim(nonce(1), start)) << "still a replay";
    EXPECT_TRUE(store->claim(nonce(2), start));
    store->flush();
    EXPECT_EQ(logLines.size(), 1u) << "the same cause again";

    fs::remove(file);
    fs::create_directories(blocked);
    EXPECT_TRUE(store->claim(nonce(3), start));
    ASSERT_EQ(logLines.size(), 2u) << "a new cause";
    EXPECT_NE(logLines[1].find("Is a directory"), std::string::npos);

    fs::remove(blocked);  // the next claim saves everything
    ASSERT_TRUE(store->claim(nonce(4)));
    ASSERT_EQ(logLines.size(), 3u);
    EXPECT_EQ(logLines[2], "[Handshake] nonce store saved again");
    EXPECT_EQ(makeStore(600, 4096, blocked)->count(), 4u);
}

TEST_F(PersistentHandshakeNonceStoreTest, UnsavedClaimsAreGrantedOnlyToHellosMadeSinceTheStoreLoaded) {
    writeFile("placeholder");
    auto store = makeStore(600, 4096, file / "handshake_nonces.json");  // loaded at `start`
    now += 5'000;
    struct Case {
        const char* name;
        std::optional<int64_t> stampedAtMs;
        bool granted;
    };
    const std::vector<Case> cases = {
        {"stamped as the store loaded", start, true},
        {"stamped since", start + 4'000, true},
        {"stamped before: an earlier run may have granted it", start - 1, false},
        {"unstamped: its age is unknown", std::nullopt, false},
    };
    int seed = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store->claim(nonce(seed++), c.stampedAtMs), c.granted);
    }
    EXPECT_FALSE(store->claim(nonce(12), start + 4'000)) << "a refused nonce stays claimed";
}

// A small tmpfs of the test's own, in a mount namespace of its own: the
// data folder really is full, as on a machine whose disk is.
class NonceStoreOnAFullFolderTest : public PersistentHandshakeNonceStoreTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root, and this test runs as a user";
        if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "mounts cannot be made private here: " << std::strerror(errno);
        }
        fs::create_directories(mountPoint);
        if (::mount("orvane-test", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
    }
    void fill() {
        const int fd = ::open((mountPoint / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {}
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(error, ENOSPC);
    }
    std::unique_ptr<PersistentHandshakeNonceStore> restart() {
        now += 2'000;
        return makeStore(600, 4096, mountPoint / "handshake_nonces.json");
    }

    fs::path mountPoint = root / "full";
    bool mounted = false;
};

TEST_F(NonceStoreOnAFullFolderTest, AReplayAcrossARestartIsRefusedThoughNothingCouldBeSaved) {
    auto first = restart();
    ASSERT_TRUE(first->claim(nonce(1), now));  // saved while there was room
    fill();
    const int64_t firstRunAt = now;
    ASSERT_TRUE(first->claim(nonce(2), firstRunAt)) << "a fresh hello is served on a full disk";
    ASSERT_TRUE(first->claim(nonce(3), firstRunAt));
    ASSERT_EQ(logLines.size(), 1u) << "one line for the full disk, not one per hello";
    EXPECT_NE(logLines[0].find("No space left on device"), std::string::npos);
    first.reset();  // as killed: nothing more is written

    auto second = restart();
    logLines.clear();
    struct Case {
        const char* name;
        int seed;
        std::optional<int64_t> stampedAtMs;
        bool welcomed;
    };
    const std::vector<Case> cases = {
        {"a replay of a hello the file kept", 1, firstRunAt, false},
        {"a replay of a hello the full disk lost", 2, firstRunAt, false},
        {"a replay of a lost hello, unstamped", 3, std::nullopt, false},
        {"a new hello made after the restart", 4, now, true},
        {"a new unstamped hello", 5, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(second->claim(nonce(c.seed), c.stampedAtMs), c.welcomed);
    }
    EXPECT_EQ(logLines.size(), 1u);

    fs::remove(mountPoint / "filler");
    EXPECT_TRUE(second->claim(nonce(6))) << "with room again, unstamped hellos are served";
    EXPECT_EQ(restart()->count(), 6u);
}

TEST_F(PersistentHandshakeNonceStoreTest, ConcurrentClaimsWinOnceAndAllReachTheFile) {
    auto store = makeStore();
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i) {
                if (store->claim(nonce(i))) ++wins;                 // every thread tries the same six
                if (store->claim(nonce(100 + 10 * t + i))) ++wins;  // and six of its own
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wins.load(), 6 + 24);
    EXPECT_EQ(makeStore()->count(), 30u);  // no slow writer put back an older set
}

}  // namespace
}  // namespace orvane
