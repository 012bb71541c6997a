// The endpoint refresh driving the real publishers: the cloud record stays
// behind its entitlement gate, the beacon goes to loopback stand-ins of the
// code-hosting service over real HTTP.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/common/Base64.h"
#include "core/endpoints/CloudKitEndpointSync.h"
#include "core/endpoints/EncryptedBeaconSync.h"
#include "platform/cloud/InMemoryCloudDatabase.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "support/LoopbackNetwork.h"
#include "support/ServerHarness.h"
#include "tests/core/endpoints/support/BeaconFixture.h"
#include "tests/core/endpoints/support/BeaconStandIn.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(HostServerPublishingNetTest, ALanChangePublishesTheBeaconThroughTheContentsApi) {
    ThreadRuntime runtime;
    NetIo io{runtime};
    testing::LoopbackNetwork network{io};
    testing::ServerHarness harness{runtime, network};
    testing::BeaconStandIn hosts;
    hosts.acceptPublishing();
    testing::TemporaryFolder home;
    testing::writeTokenFile(home.path(), testing::beaconToken);

    auto database = std::make_shared<InMemoryCloudDatabase>();
    auto dependencies = harness.dependencies();
    dependencies.cloudSync = std::make_shared<CloudKitEndpointSync>(
        std::nullopt,
        CloudKitEndpointSync::Dependencies{.entitlements = std::make_shared<ProcessEntitlementLookup>(),
                                           .openPrivateDatabase = [database](const std::string&) { return database; },
                                           .clock = runtime.clock()});
    dependencies.beaconSync = EncryptedBeaconSync::make({.runtime = runtime,
                                                         .http = std::make_shared<CurlHttpClient>(io),
                                                         .settings = hosts.settings(),
                                                         .homeFolder = home.path()});
    auto made = HostServer::create(dependencies, {.controlPort = 0, .mediaPort = 0});
    ASSERT_TRUE(made);
    auto server = *made;
    std::mutex mutex;
    std::optional<HostEndpointRecord> published;
    server->onEndpointRecordUpdated = [&](const HostEndpointRecord& record) {
        std::lock_guard guard(mutex);
        published = record;
    };

    harness.inspector->set({.lanIPv4s = {"10.0.0.2"}, .publicIPv6s = {"2001:db8::1"}});
    server->refreshNetworkEndpoints(false);
    for (int i = 0; i < 1000 && hosts.purge.requests().empty(); ++i) std::this_thread::sleep_for(10ms);

    const auto api = hosts.api.requests();
    ASSERT_EQ(api.size(), 2u);
    EXPECT_EQ(api[0].method, "GET");
    EXPECT_EQ(api[1].method, "PUT");
    ASSERT_EQ(hosts.purge.requests().size(), 1u);
    EXPECT_EQ(database->callCount(), 0u);  // no entitlement on Linux: the cloud is never asked

    std::lock_guard guard(mutex);
    ASSERT_TRUE(published);
    const auto file = base64Decode(nlohmann::json::parse(api[1].body)["content"].get<std::string>());
    ASSERT_TRUE(file);
    const auto payload =
        EncryptedBeaconSync::decrypt(std::string(file->begin(), file->end()), published->secretKeyBase64);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->hostID, published->hostID);
    EXPECT_EQ(payload->publicIPv6, std::optional<std::string>("2001:db8::1"));
    server->stop();
}

}  // namespace
}  // namespace orvane
