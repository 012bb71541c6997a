#include "platform/store/AppFolders.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

AppFolders::EnvironmentLookup lookupIn(const Environment& environment) {
    return [&environment](std::string_view name) -> std::optional<std::string> {
        auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };
}

TEST(AppFoldersTest, FollowsTheXdgRules) {
    struct Case {
        const char* what;
        Environment environment;
        const char* data;
        const char* log;
        const char* config;
        const char* cache;
    };
    const Case cases[] = {
        {"home defaults",
         {{"HOME", "/home/u"}},
         "/home/u/.local/share/OrvaneHost",
         "/home/u/.local/state/OrvaneHost",
         "/home/u/.config/OrvaneHost",
         "/home/u/.cache/OrvaneHost"},
        {"XDG variables win",
         {{"HOME", "/home/u"},
          {"XDG_DATA_HOME", "/d"},
          {"XDG_STATE_HOME", "/s"},
          {"XDG_CONFIG_HOME", "/c"},
          {"XDG_CACHE_HOME", "/k"}},
         "/d/OrvaneHost",
         "/s/OrvaneHost",
         "/c/OrvaneHost",
         "/k/OrvaneHost"},
        {"relative and empty XDG values are ignored",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_STATE_HOME", ""}, {"XDG_CONFIG_HOME", "/c"}},
         "/home/u/.local/share/OrvaneHost",
         "/home/u/.local/state/OrvaneHost",
         "/c/OrvaneHost",
         "/home/u/.cache/OrvaneHost"},
        {"no HOME needed when every XDG variable is set",
         {{"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}},
         "/d/OrvaneHost",
         "/s/OrvaneHost",
         "/c/OrvaneHost",
         "/k/OrvaneHost"},
    };
    for (const auto& c : cases) {
        auto folders = AppFolders::fromEnvironment(lookupIn(c.environment));
        ASSERT_TRUE(folders) << c.what;
        EXPECT_EQ(folders->dataFolder(), c.data) << c.what;
        EXPECT_EQ(folders->logFolder(), c.log) << c.what;
        EXPECT_EQ(folders->configFolder(), c.config) << c.what;
        EXPECT_EQ(folders->cacheFolder(), c.cache) << c.what;
    }
}

TEST(AppFoldersTest, WithoutAnAbsoluteHomeThereIsNoFallback) {
    const Environment cases[] = {
        {},
        {{"HOME", ""}},
        {{"HOME", "relative/home"}, {"TMPDIR", "/tmp"}},
        {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}},  // state still needs HOME
    };
    for (const auto& environment : cases) {
        auto folders = AppFolders::fromEnvironment(lookupIn(environment));
        ASSERT_FALSE(folders);
        EXPECT_EQ(folders.error().kind, StoreErrorKind::noHomeFolder);
    }
}

TEST(AppFoldersTest, NamesTheHostFilesAndCreatesPrivateFolders) {
    testing::TemporaryFolder root;
    const AppFolders folders = AppFolders::underRoot(root.path());
    EXPECT_EQ(folders.dataFolder(), root / "data" / "OrvaneHost");
    EXPECT_EQ(folders.cacheFolder(), root / "cache" / "OrvaneHost");
    EXPECT_EQ(folders.logFile(), root / "state" / "OrvaneHost" / "host.log");
    EXPECT_EQ(folders.defaultsFile(), root / "config" / "OrvaneHost" / "defaults.json");
    EXPECT_EQ(folders.secretsFolder().parent_path(), folders.dataFolder());

    ASSERT_TRUE(folders.createAll());
    for (const auto& folder : {folders.dataFolder(), folders.logFolder(), folders.configFolder()}) {
        EXPECT_EQ(testing::fileMode(folder), 0700u) << folder;
    }
}

}  // namespace
}  // namespace orvane
