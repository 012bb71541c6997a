#include "platform/store/UserDefaults.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include "core/common/Log.h"
#include "platform/store/AtomicFile.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace user_defaults_test {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
    auto bytes = AtomicFile::read(path, 64 << 20);
    return bytes ? toString(*bytes) : std::string();
}

void writeRaw(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class UserDefaultsTest : public ::testing::Test {
  protected:
    testing::TemporaryFolder root;
    fs::path file = root / "config" / "OrvaneHost" / "defaults.json";
};

TEST_F(UserDefaultsTest, EveryTypeSurvivesARestart) {
    {
        UserDefaults defaults(file);
        ASSERT_TRUE(defaults.setString("OrvaneHost.hostID", "6F1C2A9E-0000-4000-8000-000000000001"));
        ASSERT_TRUE(defaults.setBool("OrvaneHost.syncNightShift", true));
        ASSERT_TRUE(defaults.setInteger("OrvaneHost.count", -42));
        ASSERT_TRUE(defaults.setDouble("OrvaneHost.crashRecoveryMutedDeviceVolume", 0.625));
        ASSERT_TRUE(defaults.setData("OrvaneHost.blob", Bytes{0x00, 0xFF, 0x10}));
        ASSERT_TRUE(defaults.setString("OrvaneHost.name", "工作室的 Mac"));
    }
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.stringValue("OrvaneHost.hostID"), "6F1C2A9E-0000-4000-8000-000000000001");
    EXPECT_EQ(reopened.boolValue("OrvaneHost.syncNightShift"), true);
    EXPECT_EQ(reopened.integerValue("OrvaneHost.count"), -42);
    EXPECT_EQ(reopened.doubleValue("OrvaneHost.crashRecoveryMutedDeviceVolume"), 0.625);
    EXPECT_EQ(reopened.dataValue("OrvaneHost.blob"), (Bytes{0x00, 0xFF, 0x10}));
    EXPECT_EQ(reopened.stringValue("OrvaneHost.name"), "工作室的 Mac");
    EXPECT_NE(fileText(file).find("\"OrvaneHost.blob\": \"AP8Q\""), std::string::npos);

    EXPECT_EQ(testing::fileMode(file), 0600u);
}

TEST_F(UserDefaultsTest, GettersGiveNothingForMissingOrOtherTypes) {
    writeRaw(file, R"({"s": "text", "b": false, "i": 7, "f": 2.5, "big": 18446744073709551615, "bad64": "@@"})");
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.stringValue("missing"), std::nullopt);
    EXPECT_EQ(defaults.boolValue("i"), std::nullopt);
    EXPECT_EQ(defaults.stringValue("b"), std::nullopt);
    EXPECT_EQ(defaults.integerValue("f"), std::nullopt);
    EXPECT_EQ(defaults.integerValue("big"), std::nullopt);
    EXPECT_EQ(defaults.integerValue("i"), 7);
    EXPECT_EQ(defaults.doubleValue("i"), 7.0);
    EXPECT_EQ(defaults.doubleValue("s"), std::nullopt);
    EXPECT_EQ(defaults.dataValue("bad64"), std::nullopt);
    EXPECT_EQ(defaults.boolValue("b"), false);
}

TEST_F(UserDefaultsTest, RemovePersistsAndAMissingKeyIsNoWrite) {
    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.remove("OrvaneHost.secretKeyBase64"));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(defaults.setString("OrvaneHost.secretKeyBase64", "old"));
    ASSERT_TRUE(defaults.remove("OrvaneHost.secretKeyBase64"));
    EXPECT_EQ(UserDefaults(file).stringValue("OrvaneHost.secretKeyBase64"), std::nullopt);
}

TEST_F(UserDefaultsTest, MalformedFileReadsEmptyIsReportedAndKeptUntilTheNextWrite) {
    const std::string nestedTooDeep = "{\"k\":" + std::string(200, '[') + std::string(200, ']') + "}";
    for (const std::string& contents :
         {std::string("not json at all"), std::string("[1, 2]"), std::string("{\"unterminated\": "),
          std::string("\"a string\""), nestedTooDeep}) {
        writeRaw(file, contents);
        ScopedLogCapture capture;
        UserDefaults defaults(file);
        const auto lines = capture->messages("Defaults");
        EXPECT_EQ(defaults.stringValue("unterminated"), std::nullopt);
        ASSERT_EQ(lines.size(), 1u) << contents;
        EXPECT_NE(lines[0].find(file.string()), std::string::npos);
        EXPECT_EQ(fileText(file), contents);

        ASSERT_TRUE(defaults.setBool("OrvaneHost.physicalMouseFenceEnabled", true));
        EXPECT_EQ(UserDefaults(file).boolValue("OrvaneHost.physicalMouseFenceEnabled"), true);
    }
}

TEST_F(UserDefaultsTest, AMissingFileIsEmptyWithoutComplaint) {
    ScopedLogCapture capture;
    UserDefaults defaults(file);
    EXPECT_EQ(capture->entries().size(), 0u);
    EXPECT_EQ(defaults.stringValue("OrvaneHost.hostID"), std::nullopt);
}

TEST_F(UserDefaultsTest, UnstorableValuesAreRefusedBeforeAnythingChanges) {
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.setString("k", "kept"));
    EXPECT_EQ(defaults.setString("k", "\xFF\xFE").error().kind, StoreErrorKind::refused);
    EXPECT_EQ(defaults.setString("\xC3", "v").error().kind, StoreErrorKind::refused);
    EXPECT_FALSE(defaults.setDouble("d", std::nan("")));
    EXPECT_FALSE(defaults.setDouble("d", std::numeric_limits<double>::infinity()));
    EXPECT_EQ(defaults.stringValue("k"), "kept");
    EXPECT_EQ(defaults.doubleValue("d"), std::nullopt);
    EXPECT_TRUE(defaults.setInteger("later", 1));  // later writes still work
    EXPECT_EQ(UserDefaults(file).stringValue("k"), "kept");
}

TEST_F(UserDefaultsTest, AFailedWriteReachesTheCallerAndTheValueHoldsForThisRun) {
    writeRaw(root / "blocker", "a file where a folder should be");
    UserDefaults defaults(root / "blocker" / "defaults.json");
    auto result = defaults.setString("OrvaneHost.hostID", "id");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ENOTDIR);
    EXPECT_EQ(defaults.stringValue("OrvaneHost.hostID"), "id");
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNoKey) {
    UserDefaults defaults(file);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&defaults, t] {
            for (int i = 0; i < 8; ++i) ASSERT_TRUE(defaults.setInteger(fmt::format("k{}.{}", t, i), i));
        });
    }
    for (auto& writer : writers) writer.join();
    UserDefaults reopened(file);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(reopened.integerValue(fmt::format("k{}.{}", t, i)), i);
}

}  // namespace
}  // namespace user_defaults_test
}  // namespace orvane
