#include "core/endpoints/BeaconSettings.h"

#include <gtest/gtest.h>

#include "platform/store/UserDefaults.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

TEST(BeaconSettingsTest, HostsBecomeHttpsUrlsAndPlainHttpOnlyOnLoopback) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"api.example.test", "https://api.example.test"},
        {" https://api.example.test:8443/ ", "https://api.example.test:8443"},
        {"[2001:db8::5]:443", "https://[2001:db8::5]:443"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.8.0.1", "http://127.8.0.1"},
        {"http://localhost:80", "http://localhost:80"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"http://api.example.test", std::nullopt},
        {"http://10.0.0.2:8080", std::nullopt},
        {"ftp://api.example.test", std::nullopt},
        {"api.example.test/path", std::nullopt},
        {"user@api.example.test", std::nullopt},
        {"api.example.test:99999", std::nullopt},
        {"[not-v6]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [host, expected] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(BeaconSettings::baseURL(host), expected);
    }
}

TEST(BeaconSettingsTest, ReadsTheSettingsAndFormsThePaths) {
    testing::TemporaryFolder folder;
    UserDefaults defaults(folder / "defaults.json");
    ASSERT_TRUE(defaults.setString("OrvaneHost.beacon.owner", "ov-owner"));
    ASSERT_TRUE(defaults.setString("OrvaneHost.beacon.apiHost", "api.example.test"));
    ASSERT_TRUE(defaults.setString("OrvaneHost.beacon.rawContentHost", "raw.example.test"));
    ASSERT_TRUE(defaults.setString("OrvaneHost.beacon.deliveryHosts", "cdn1.test, cdn2.test ,cdn3.test"));
    ASSERT_TRUE(defaults.setString("OrvaneHost.beacon.purgeHost", "purge.test"));
    const auto settings = BeaconSettings::fromUserDefaults(defaults);
    EXPECT_EQ(settings.contentsURL(), "https://api.example.test/repos/ov-owner/quintle-beacon/contents/orvane-v6.enc");
    EXPECT_EQ(settings.purgeURL(), "https://purge.test/gh/ov-owner/quintle-beacon@main/orvane-v6.enc");
    EXPECT_EQ(settings.mirrorURLs(), (std::vector<std::string>{
                                         "https://cdn1.test/gh/ov-owner/quintle-beacon@main/orvane-v6.enc",
                                         "https://cdn2.test/gh/ov-owner/quintle-beacon@main/orvane-v6.enc",
                                         "https://cdn3.test/gh/ov-owner/quintle-beacon@main/orvane-v6.enc",
                                         "https://raw.example.test/ov-owner/quintle-beacon/main/orvane-v6.enc",
                                     }));

    const BeaconSettings unset = BeaconSettings::fromUserDefaults(UserDefaults(folder / "empty.json"));
    EXPECT_EQ(unset.contentsURL(), std::nullopt);
    EXPECT_TRUE(unset.mirrorURLs().empty());
    for (const std::string owner : {"../etc", "a/b", "a?b", ""}) {
        SCOPED_TRACE(owner);
        auto odd = settings;
        odd.owner = owner;
        EXPECT_EQ(odd.contentsURL(), std::nullopt);
    }
}

}  // namespace
}  // namespace orvane
