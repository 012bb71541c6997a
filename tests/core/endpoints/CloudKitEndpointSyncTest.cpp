#include "core/endpoints/CloudKitEndpointSync.h"

#include <gtest/gtest.h>

#include "platform/cloud/InMemoryCloudDatabase.h"
#include "platform/runtime/VirtualClock.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Date = std::chrono::system_clock::time_point;

class GrantedEntitlements final : public EntitlementLookup {
  public:
    std::map<std::string, std::vector<std::string>, std::less<>> values;
    std::optional<std::vector<std::string>> stringList(std::string_view entitlement) const override {
        const auto found = values.find(entitlement);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
};

const Date t0 = Date(std::chrono::seconds(1'790'000'000));

class CloudKitEndpointSyncTest : public ::testing::Test {
  protected:
    CloudKitEndpointSyncTest() {
        granted->values = {{"com.apple.developer.icloud-container-identifiers", {"iCloud.orvane.host"}},
                           {"com.apple.developer.icloud-services", {"CloudKit"}}};
    }

    CloudKitEndpointSync make(std::shared_ptr<const EntitlementLookup> entitlements,
                              std::optional<std::string> container = std::nullopt) {
        return CloudKitEndpointSync(std::move(container), {.entitlements = std::move(entitlements),
                                                           .openPrivateDatabase =
                                                               [this](const std::string& name) {
                                                                   opened.push_back(name);
                                                                   return database;
                                                               },
                                                           .clock = clock});
    }
    std::optional<bool> publish(CloudKitEndpointSync& sync, HostEndpointRecord record) {
        std::optional<bool> saved;
        sync.publish(std::move(record), [&](bool result) { saved = result; });
        return saved;
    }
    std::optional<std::vector<HostEndpointRecord>> fetchAll(CloudKitEndpointSync& sync) {
        std::optional<std::vector<HostEndpointRecord>> records;
        sync.fetchAll([&](std::vector<HostEndpointRecord> result) { records = std::move(result); });
        return records;
    }

    VirtualClock clock;
    std::shared_ptr<GrantedEntitlements> granted = std::make_shared<GrantedEntitlements>();
    std::shared_ptr<InMemoryCloudDatabase> database = std::make_shared<InMemoryCloudDatabase>();
    std::vector<std::string> opened;
    const HostEndpointRecord record{.hostID = "H1",
                                    .hostName = "Studio",
                                    .hostOS = "",
                                    .secretKeyBase64 = "c2VjcmV0",
                                    .lanIPv4 = "192.168.1.10",
                                    .additionalLANIPv4s = std::vector<std::string>{"10.0.0.2"},
                                    .publicIPv6 = "2001:db8::1",
                                    .additionalIPv6s = std::vector<std::string>{},
                                    .bonjourHostName = "Studio.local",
                                    .controlPort = 9470,
                                    .mediaPort = 9471,
                                    .punchPort = 9472,
                                    .signalServerURL = "http://203.0.113.7:8470",
                                    .relayEndpoint = "203.0.113.7:9478",
                                    .updatedAt = t0};
};

TEST_F(CloudKitEndpointSyncTest, WithoutTheEntitlementsNothingIsSavedAndTheDatabaseIsNeverAsked) {
    auto unentitled = make(std::make_shared<ProcessEntitlementLookup>());
    EXPECT_EQ(publish(unentitled, record), false);
    EXPECT_EQ(fetchAll(unentitled), std::vector<HostEndpointRecord>{});

    auto otherContainer = make(granted, "iCloud.someone.else");
    EXPECT_EQ(publish(otherContainer, record), false);
    auto noServices = std::make_shared<GrantedEntitlements>(*granted);
    noServices->values["com.apple.developer.icloud-services"] = {"CloudDocuments"};
    auto withoutCloudKit = make(noServices);
    EXPECT_EQ(publish(withoutCloudKit, record), false);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(database->callCount(), 0u);

    database->setAccountStatus(CloudAccountStatus::noAccount);
    auto signedOut = make(granted);
    EXPECT_EQ(publish(signedOut, record), false);
    EXPECT_EQ(fetchAll(signedOut), std::vector<HostEndpointRecord>{});
    EXPECT_EQ(database->callCount(), 2u);  // the status, asked twice
}

TEST_F(CloudKitEndpointSyncTest, SavesTheRecordWithoutEmptyFieldsOrTheSecret) {
    auto sync = make(granted, "iCloud.orvane.host");
    EXPECT_EQ(publish(sync, record), true);
    EXPECT_EQ(opened, std::vector<std::string>{"iCloud.orvane.host"});
    const auto saved = database->record("host-H1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->recordType, "OrvaneHostEndpoint");
    std::vector<std::string> keys;
    for (const auto& [key, value] : saved->fields) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"additionalLANIPv4s", "bonjourHostName", "controlPort", "hostID",
                                              "hostName", "lanIPv4", "mediaPort", "publicIPv6", "updatedAt"}));
    EXPECT_EQ(saved->fields.at("controlPort"), CloudValue(int64_t{9470}));
    EXPECT_EQ(saved->fields.at("updatedAt"), CloudValue(t0));

    database->failSaves(CloudError{"quota exceeded"});
    EXPECT_EQ(publish(sync, record), false);
}

TEST_F(CloudKitEndpointSyncTest, ReadsRecordsBackNewestFirstWithDefaultsForBadPorts) {
    const auto stored = [](std::string id, std::map<std::string, CloudValue> extra, std::optional<Date> modified) {
        CloudRecord made{.recordType = "OrvaneHostEndpoint", .recordName = "host-" + id, .modificationDate = modified};
        made.fields = {{"hostID", id}, {"hostName", "Host " + id}};
        made.fields.merge(extra);
        return made;
    };
    database->put(stored("A",
                         {{"updatedAt", t0},
                          {"mediaPort", int64_t{70000}},
                          {"lanIPv4", std::string("10.0.0.2")},
                          {"additionalLANIPv4s", std::vector<std::string>{"10.0.0.2", "", "10.0.0.3"}},
                          {"bonjourHostName", std::string("  \n")}},
                         std::nullopt));
    database->put(stored("B", {{"controlPort", std::string("9000")}}, t0 + 1h));  // dated by its modification
    database->put(stored("C", {{"updatedAt", t0 - 1h}, {"controlPort", int64_t{9000}}}, t0 + 2h));
    CloudRecord nameless = stored("D", {{"updatedAt", t0 + 3h}}, t0);
    nameless.fields.erase("hostName");
    database->put(nameless);
    database->addUnreadableMatch("OrvaneHostEndpoint", CloudError{"zone busy"});

    auto sync = make(granted);
    const auto records = fetchAll(sync);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ((*records)[0].hostID, "B");
    EXPECT_EQ((*records)[1].hostID, "A");
    EXPECT_EQ((*records)[2].hostID, "C");

    const auto& b = (*records)[0];
    EXPECT_EQ(b.controlPort, 9470);
    EXPECT_EQ(b.mediaPort, 9471);
    EXPECT_EQ(b.updatedAt, t0 + 1h);
    EXPECT_EQ(b.secretKeyBase64, "");
    EXPECT_EQ(b.punchPort, std::optional<uint16_t>(9472));
    const auto& a = (*records)[1];
    EXPECT_EQ(a.mediaPort, 9471);
    EXPECT_EQ(a.additionalLANIPv4s, std::optional<std::vector<std::string>>({"10.0.0.3"}));
    EXPECT_EQ(a.bonjourHostName, std::nullopt);
    EXPECT_EQ((*records)[2].controlPort, 9000);
}

}  // namespace
}  // namespace orvane
