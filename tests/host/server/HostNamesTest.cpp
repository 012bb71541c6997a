#include "host/server/HostNames.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

TEST(HostNamesTest, ThePrettyNameOfMachineInfoIsTheDisplayName) {
    testing::TemporaryFolder folder;
    struct Case {
        const char* contents;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Anna's Studio\"\nCHASSIS=desktop\n", "Anna's Studio"},
        {"CHASSIS=desktop\nPRETTY_HOSTNAME=Studio\n", "Studio"},
        {"PRETTY_HOSTNAME='Say \\'hi\\''\n", "Say 'hi'"},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"CHASSIS=desktop\n", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.contents);
        std::ofstream(folder / "machine-info") << test.contents;
        EXPECT_EQ(HostNames::localizedName(folder / "machine-info"), test.name);
    }
    EXPECT_FALSE(HostNames::localizedName(folder / "missing"));
    EXPECT_FALSE(HostNames::processHostName().empty());
}

}  // namespace
}  // namespace orvane
