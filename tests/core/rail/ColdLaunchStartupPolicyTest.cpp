#include "core/rail/ColdLaunchStartupPolicy.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvane {
namespace cold_launch_startup_policy_test {
namespace {

using Policy = ColdLaunchStartupPolicy;

TEST(ColdLaunchStartupPolicyTest, AutoConnectPairingURL) {
    struct Case {
        const char* url;
        bool expected;
    };
    const Case cases[] = {
        {"orvane://pair?d=abc&AutoConnect=NO", false},
        {"orvane://pair?autoconnect=", true},
        {"not a URL", true},
        {"", true},
        {"orvane://pair?d=abc", true},
        {"orvane://pair", true},
        {"orvane://pair?autoconnect", true},  // no value
        {" orvane://pair?autoConnect=%20false%0A \n", false},
        {"orvane://pair?AUTOCONNECT=0", false},
        {"orvane://pair?autoconnect=yes&autoconnect=no", true},  // the first one counts
        {"orvane://pair?auto%43onnect=False", false},
        {"orvane://pair?autoconnect=no+thanks", true},  // "+" is no blank here
        {"orvane://pair?x=1#autoconnect=no", true},     // in the fragment
        {"orvane://pair?autoconnect=N%C3%98", true},
        {"orvane://pair?autoconnect=no&d=%zz", true},  // refused by the parser
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Policy::shouldAutoConnectPairingURL(c.url), c.expected) << c.url;
    }
}

TEST(ColdLaunchStartupPolicyTest, HomeDiscoveryRefresh) {
    using Input = Policy::HomeDiscoveryRefreshInput;
    struct Case {
        Input input;
        bool expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {{.hasBootstrapped = false, .wasBackground = true, .secondsSinceLastRefresh = 99}, false},
        {{.hasBootstrapped = true, .wasBackground = true, .secondsSinceLastRefresh = 0}, true},
        {{true, false, false, false, 1.5}, true},
        {{true, false, false, false, 1.49}, false},
        {{true, false, true, false, 2}, true},
        {{true, false, false, true, 2}, true},
        {{true, false, true, true, 2}, false},
        {{true, false, false, false, nan}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Policy::shouldRefreshHomeDiscoveryOnActivate(c.input), c.expected)
            << c.input.hasSavedHosts << c.input.hasAnyReachableHost << " " << c.input.secondsSinceLastRefresh;
    }
}

TEST(ColdLaunchStartupPolicyTest, Constants) {
    EXPECT_EQ(Policy::postFirstFrameBootstrapDelayNs, 180'000'000u);
    EXPECT_TRUE(Policy::shouldPrewarmSignalingOnBootstrap(1));
    EXPECT_FALSE(Policy::shouldPrewarmSignalingOnBootstrap(0));
    EXPECT_FALSE(Policy::shouldPrewarmSignalingOnBootstrap(-1));
}

}  // namespace
}  // namespace cold_launch_startup_policy_test
}  // namespace orvane
