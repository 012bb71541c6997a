#include "host/catalog/CatalogFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace catalog_files_test {
namespace {

ByteView bytes(const std::string& text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

TEST(CatalogFilesTest, StagedWindowsDecodeOnlyWhole) {
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"without isSpawned", R"([{"windowID":1,"pid":2,"bundleID":"a","x":1.5,"y":2,"width":3,"height":4}])", true},
        {"without pid", R"([{"windowID":1,"bundleID":"a","x":1,"y":2,"width":3,"height":4}])", false},
        {"window number past 32 bits",
         R"([{"windowID":4294967296,"pid":2,"bundleID":"a","x":1,"y":2,"width":3,"height":4}])", false},
        {"negative window number", R"([{"windowID":-1,"pid":2,"bundleID":"a","x":1,"y":2,"width":3,"height":4}])",
         false},
        {"an object", R"({"windowID":1})", false},
        {"a frame past the double range",
         R"([{"windowID":1,"pid":2,"bundleID":"a","x":1e400,"y":2,"width":3,"height":4}])", false},
        {"with placed",
         R"([{"windowID":1,"pid":2,"bundleID":"a","x":1,"y":2,"width":3,"height":4,"placed":{"x":5,"y":6,"width":7,"height":8}}])",
         true},
        {"a placed frame without its height",
         R"([{"windowID":1,"pid":2,"bundleID":"a","x":1,"y":2,"width":3,"height":4,"placed":{"x":5,"y":6,"width":7}}])",
         false},
        {"a placed frame past the double range",
         R"([{"windowID":1,"pid":2,"bundleID":"a","x":1,"y":2,"width":3,"height":4,"placed":{"x":1e400,"y":6,"width":7,"height":8}}])",
         false},
        {"empty list", "[]", true},
        {"not JSON", "[{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CatalogFiles::decodeStagedWindows(bytes(c.text)).has_value(), c.decodes);
    }
    auto decoded = CatalogFiles::decodeStagedWindows(bytes(cases[0].text));
    EXPECT_EQ(decoded->at(0).isSpawned, std::nullopt);
}

TEST(CatalogFilesTest, EncodedFilesDecodeToTheSameRecords) {
    const std::vector<StagedWindowRecord> records{{.windowID = 4294967295u,
                                                   .pid = -5,
                                                   .bundleID = "中文.app",
                                                   .x = -1.25,
                                                   .y = 2,
                                                   .width = 3,
                                                   .height = 4,
                                                   .isSpawned = false}};
    auto encoded = CatalogFiles::encode(records);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(CatalogFiles::decodeStagedWindows(*encoded), records);

    const SuspendedWorkspaceEnvelope envelope{.savedAt = 1.7e9, .windows = {{1, 2, "a.b", true}}};
    encoded = CatalogFiles::encode(envelope);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(CatalogFiles::decodeSuspendedWorkspace(*encoded), envelope);
    EXPECT_FALSE(CatalogFiles::decodeSuspendedWorkspace(bytes(R"({"savedAt":"x","windows":[]})")));
    EXPECT_FALSE(CatalogFiles::decodeSuspendedWorkspace(bytes(R"({"savedAt":-1e999,"windows":[]})")));
}

TEST(CatalogFilesTest, FilesLargerThanOneMebibyteAreRefused) {
    std::string text = "[" + std::string(CatalogFiles::maxFileBytes, ' ') + "]";
    EXPECT_FALSE(CatalogFiles::decodeStagedWindows(bytes(text)));
}

}  // namespace
}  // namespace catalog_files_test
}  // namespace orvane
