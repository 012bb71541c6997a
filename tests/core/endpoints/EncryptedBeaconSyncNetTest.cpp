// Publishing and fetching the beacon over real HTTP against loopback
// stand-ins of the code-hosting service and its mirrors.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/endpoints/EncryptedBeaconSync.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/BeaconFixture.h"
#include "support/BeaconStandIn.h"
#include "tests/platform/net/support/Collected.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class EncryptedBeaconSyncNetTest : public ::testing::Test {
  protected:
    EncryptedBeaconSyncNetTest() { testing::writeTokenFile(home.path(), testing::beaconToken); }

    ThreadRuntime runtime;
    NetIo io{runtime};
    testing::TemporaryFolder home;
    testing::BeaconStandIn hosts;
    std::shared_ptr<CurlHttpClient> http = std::make_shared<CurlHttpClient>(io);
    std::shared_ptr<EncryptedBeaconSync> beacon = EncryptedBeaconSync::make(
        {.runtime = runtime, .http = http, .settings = hosts.settings(), .homeFolder = home.path()});
};

TEST_F(EncryptedBeaconSyncNetTest, PublishesWithGetPutAndAPurgeWithoutCredentials) {
    hosts.acceptPublishing();
    testing::Collected<bool> results;
    beacon->publishFromHost(testing::beaconRecord(), false, [&](bool published) { results.add(published); });
    ASSERT_TRUE(results.waitFor(1, 20s));
    EXPECT_TRUE(results.values()[0]);

    const auto api = hosts.api.requests();
    ASSERT_EQ(api.size(), 2u);
    EXPECT_EQ(api[0].method, "GET");
    EXPECT_EQ(api[0].target, hosts.contentsPath());
    EXPECT_EQ(api[0].headers.at("authorization"), "Bearer " + testing::beaconToken);
    EXPECT_EQ(api[0].headers.at("accept"), "application/vnd.github+json");
    EXPECT_EQ(api[0].headers.at("user-agent"), "orvane-v6-beacon");
    EXPECT_EQ(api[1].method, "PUT");
    const auto body = nlohmann::json::parse(api[1].body);
    EXPECT_EQ(body["sha"], "abc");
    EXPECT_TRUE(body["content"].is_string());

    const auto purge = hosts.purge.requests();
    ASSERT_EQ(purge.size(), 1u);
    EXPECT_EQ(purge[0].method, "GET");
    EXPECT_EQ(purge[0].target, hosts.deliveryPath());
    EXPECT_EQ(purge[0].headers.count("authorization"), 0u);
    EXPECT_EQ(purge[0].headers.at("user-agent"), "orvane-v6-beacon");
}

TEST_F(EncryptedBeaconSyncNetTest, FetchTakesTheValidMirrorAndCancelsTheHangingOne) {
    const OrvaneBeaconPayload payload{.hostID = "H", .hostName = "Studio", .controlPort = 9470, .mediaPort = 9471};
    const std::string foreign = *EncryptedBeaconSync::encrypt(payload, "c2Vjb25kIHNlY3JldCBmb3IgdGhlIGJlYWNvbiB0ZXN0");
    hosts.delivery[0].script("GET", hosts.deliveryPath(), {.hang = true});
    hosts.delivery[1].script("GET", hosts.deliveryPath(), {.body = std::string(70000, 'v')});
    hosts.delivery[2].script("GET", hosts.deliveryPath(), {.body = foreign});
    hosts.raw.script("GET", hosts.rawPath(),
                     {.body = *EncryptedBeaconSync::encrypt(payload, testing::beaconSecret), .delay = 100ms});

    testing::Collected<std::optional<OrvaneBeaconPayload>> fetched;
    const auto startedAt = std::chrono::steady_clock::now();
    beacon->fetch(testing::beaconSecret, 8s, [&](auto result) { fetched.add(std::move(result)); });
    ASSERT_TRUE(fetched.waitFor(1, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - startedAt, 4s);  // well before the hanging mirror's time-out
    EXPECT_EQ(fetched.values()[0], payload);

    const auto request = hosts.delivery[1].requests().at(0);
    EXPECT_TRUE(request.target.starts_with(hosts.deliveryPath() + "?t=")) << request.target;
    EXPECT_EQ(request.headers.at("user-agent"), "Orvane/1.0");
    for (int i = 0; i < 300 && hosts.delivery[0].hangingConnections() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hosts.delivery[0].hangingConnections(), 0u);
}

}  // namespace
}  // namespace orvane
