// Publishing and fetching on virtual time against a recording HTTP client:
// which requests go out, and what each answer leads to.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/common/Base64.h"
#include "core/common/Log.h"
#include "core/endpoints/EncryptedBeaconSync.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/BeaconFixture.h"
#include "support/PythonBeacon.h"
#include "tests/platform/net/support/RecordingHttpClient.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::beaconRecord;
using testing::beaconSecret;
using testing::beaconToken;

const BeaconSettings settings{.owner = "ovowner",
                              .apiHost = "api.example.test",
                              .rawContentHost = "raw.example.test",
                              .deliveryHosts = {"cdn1.example.test", "cdn2.example.test:8443", "cdn3.example.test"},
                              .purgeHost = "purge.example.test"};
const std::string contentsURL = "https://api.example.test/repos/ovowner/quintle-beacon/contents/orvane-v6.enc";
const std::string purgeURL = "https://purge.example.test/gh/ovowner/quintle-beacon@main/orvane-v6.enc";

std::string header(const HttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) return value;
    }
    return "<none>";
}

class EncryptedBeaconPublishTest : public ::testing::Test {
  protected:
    EncryptedBeaconPublishTest() { testing::writeTokenFile(home.path(), beaconToken + "\n"); }

    // Starts a publish and runs until it waits for the network.
    void publish(const HostEndpointRecord& record, bool force = false) {
        beacon->publishFromHost(record, force, [this](bool published) { results.push_back(published); });
        runtime.runUntilIdle();
    }
    // Answers the open call whose URL is `url` (nothing when there is none).
    bool answer(const std::string& url, int status, std::string body = {}) {
        for (auto& call : http->openCalls()) {
            if (call->request.url != url) continue;
            http->respond(*call, status, std::move(body));
            runtime.runUntilIdle();
            return true;
        }
        return false;
    }
    // GET, PUT (201) and purge all answered.
    void acceptAll() {
        ASSERT_TRUE(answer(contentsURL, 200, R"({"sha":"abc","content":"..."})"));
        ASSERT_TRUE(answer(contentsURL, 201, "{}"));
        ASSERT_TRUE(answer(purgeURL, 200));
    }

    VirtualRuntime runtime;
    testing::TemporaryFolder home;
    std::shared_ptr<testing::RecordingHttpClient> http = std::make_shared<testing::RecordingHttpClient>();
    std::shared_ptr<EncryptedBeaconSync> beacon =
        EncryptedBeaconSync::make({.runtime = runtime, .http = http, .settings = settings, .homeFolder = home.path()});
    std::vector<bool> results;
};

TEST_F(EncryptedBeaconPublishTest, GetsPutsAndPurgesWithTheRightHeadersAndBody) {
    ScopedLogCapture logs;
    runtime.setWallMs(1'790'000'123'456);
    publish(beaconRecord());
    auto calls = http->calls();
    ASSERT_EQ(calls.size(), 1u);
    const HttpRequest& get = calls[0]->request;
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.url, contentsURL);
    EXPECT_EQ(header(get, "Authorization"), "Bearer " + beaconToken);
    EXPECT_EQ(header(get, "Accept"), "application/vnd.github+json");
    EXPECT_EQ(header(get, "User-Agent"), "orvane-v6-beacon");
    EXPECT_EQ(get.maxRedirects, 0);
    EXPECT_EQ(get.totalTimeout, std::optional<std::chrono::milliseconds>(18s));

    ASSERT_TRUE(answer(contentsURL, 200, R"({"sha":"abc"})"));
    calls = http->calls();
    ASSERT_EQ(calls.size(), 2u);
    const HttpRequest& put = calls[1]->request;
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(header(put, "Authorization"), "Bearer " + beaconToken);
    EXPECT_EQ(header(put, "Content-Type"), "application/json");
    const auto body = nlohmann::json::parse(put.body);
    EXPECT_EQ(body["message"], "update orvane beacon 1790000123");
    EXPECT_EQ(body["sha"], "abc");
    const auto file = base64Decode(body["content"].get<std::string>());
    ASSERT_TRUE(file);
    const std::string fileText(file->begin(), file->end());
    const auto opened = nlohmann::json::parse(testing::pythonOpenBeacon(beaconSecret, fileText), nullptr, false);
    ASSERT_TRUE(opened.is_object()) << fileText;
    EXPECT_EQ(opened["updatedAtEpoch"], 1790000123);
    EXPECT_EQ(opened["publicIPv6"], "2001:db8::1");

    ASSERT_TRUE(answer(contentsURL, 201, "{}"));
    calls = http->calls();
    ASSERT_EQ(calls.size(), 3u);
    const HttpRequest& purge = calls[2]->request;
    EXPECT_EQ(purge.method, "GET");
    EXPECT_EQ(purge.url, purgeURL);
    EXPECT_EQ(purge.headers, (decltype(purge.headers){{"User-Agent", "orvane-v6-beacon"}}));
    EXPECT_TRUE(results.empty());
    http->fail(*calls[2], "purge failed");
    runtime.runUntilIdle();
    EXPECT_EQ(results, std::vector<bool>{true});
    for (const auto& line : logs->messages()) EXPECT_EQ(line.find(beaconToken), std::string::npos) << line;
}

TEST_F(EncryptedBeaconPublishTest, RepublishesOnlyWhenForcedOrWhenTheAddressesOrSecretChange) {
    publish(beaconRecord());
    acceptAll();
    auto renamed = beaconRecord();
    renamed.hostName = "Renamed";
    renamed.lanIPv4 = "10.0.0.2";
    publish(renamed);
    EXPECT_EQ(http->calls().size(), 3u);
    publish(beaconRecord(), true);
    EXPECT_EQ(http->calls().size(), 4u);
    acceptAll();
    EXPECT_EQ(http->calls().size(), 6u);

    // A new pairing secret alone: the file on the server is sealed under the
    // old one, so it goes out again even without force.
    auto rekeyed = beaconRecord();
    rekeyed.secretKeyBase64 = "c2Vjb25kIHNlY3JldCBmb3IgdGhlIGJlYWNvbiB0ZXN0";
    publish(rekeyed);
    EXPECT_EQ(http->calls().size(), 7u);
    acceptAll();
    EXPECT_EQ(results, (std::vector<bool>{true, true, true, true}));
}

TEST_F(EncryptedBeaconPublishTest, AFailedGetStillPutsAndARefusedPutIsRetriedNextTime) {
    publish(beaconRecord());
    http->fail(*http->openCalls()[0], "Connection refused");
    runtime.runUntilIdle();
    auto calls = http->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(nlohmann::json::parse(calls[1]->request.body).contains("sha"));
    ASSERT_TRUE(answer(contentsURL, 409, R"({"message":"conflict"})"));
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_EQ(http->calls().size(), 2u);

    publish(beaconRecord());
    EXPECT_EQ(http->calls().size(), 3u);
    acceptAll();
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
}

TEST_F(EncryptedBeaconPublishTest, AnUnusableTokenFileSendsNothingAndNeverLogsTheToken) {
    ScopedLogCapture logs;
    struct Case {
        std::string name;
        std::optional<std::string> content;  // none: no file
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, 0600},         {"blank", " \n\t\n", 0600},
        {"group-readable", beaconToken, 0640},   {"world-readable", beaconToken, 0644},
        {"5 KiB", std::string(5120, 'a'), 0600},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::filesystem::remove(home / ".quintle_beacon_token");
        if (each.content) testing::writeTokenFile(home.path(), *each.content, each.mode);
        results.clear();
        publish(beaconRecord(), true);
        EXPECT_EQ(results, std::vector<bool>{false});
        EXPECT_TRUE(http->calls().empty());
    }
    bool named = false;
    for (const auto& line : logs->messages()) {
        EXPECT_EQ(line.find(beaconToken), std::string::npos) << line;
        named = named ||
                (line.find(".quintle_beacon_token") != std::string::npos && line.find("0600") != std::string::npos);
    }
    EXPECT_TRUE(named);
}

TEST_F(EncryptedBeaconPublishTest, UnsetSettingsOrAPlainHttpApiHostSendNothing) {
    for (const std::string apiHost : {"", "http://api.example.test", "api.example.test/evil"}) {
        SCOPED_TRACE(apiHost);
        auto unset = settings;
        unset.apiHost = apiHost;
        auto off =
            EncryptedBeaconSync::make({.runtime = runtime, .http = http, .settings = unset, .homeFolder = home.path()});
        results.clear();
        off->publishFromHost(beaconRecord(), true, [this](bool published) { results.push_back(published); });
        runtime.runUntilIdle();
        EXPECT_EQ(results, std::vector<bool>{false});
        EXPECT_TRUE(http->calls().empty());
    }
}

TEST_F(EncryptedBeaconPublishTest, FetchAsksEveryMirrorAndTakesTheFirstThatOpens) {
    runtime.setWallMs(1'790'000'123'456);
    std::vector<std::optional<OrvaneBeaconPayload>> fetched;
    beacon->fetch(beaconSecret, 0.2s, [&](std::optional<OrvaneBeaconPayload> payload) { fetched.push_back(payload); });
    runtime.runUntilIdle();
    const auto calls = http->calls();
    const std::string query = "?t=" + std::to_string(1'790'000'123 / 30);
    const std::vector<std::string> expected = {
        "https://cdn1.example.test/gh/ovowner/quintle-beacon@main/orvane-v6.enc" + query,
        "https://cdn2.example.test:8443/gh/ovowner/quintle-beacon@main/orvane-v6.enc" + query,
        "https://cdn3.example.test/gh/ovowner/quintle-beacon@main/orvane-v6.enc" + query,
        "https://raw.example.test/ovowner/quintle-beacon/main/orvane-v6.enc" + query,
    };
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i]->request.url, expected[i]);
        EXPECT_EQ(calls[i]->request.headers, (decltype(calls[i]->request.headers){{"User-Agent", "Orvane/1.0"}}));
        EXPECT_EQ(calls[i]->request.idleTimeout, 1s);
        EXPECT_EQ(calls[i]->request.totalTimeout, std::optional<std::chrono::milliseconds>(1500ms));
        EXPECT_EQ(calls[i]->request.maxRedirects, 3);
        EXPECT_EQ(calls[i]->request.maxBodyBytes, std::optional<size_t>(65536));
    }
    const std::string foreign =
        *EncryptedBeaconSync::encrypt({.hostID = "X"}, "c2Vjb25kIHNlY3JldCBmb3IgdGhlIGJlYWNvbiB0ZXN0");
    http->respond(*calls[0], 200, foreign);
    http->respond(*calls[1], 404);
    runtime.runUntilIdle();
    EXPECT_TRUE(fetched.empty());
    const OrvaneBeaconPayload good{.hostID = "H", .controlPort = 9470, .mediaPort = 9471};
    http->respond(*calls[3], 200, *EncryptedBeaconSync::encrypt(good, beaconSecret));
    runtime.runUntilIdle();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0], good);
    EXPECT_TRUE(calls[2]->cancelled);
}

TEST_F(EncryptedBeaconPublishTest, FetchGivesNothingWhenEveryMirrorFailsOrTheSecretIsEmpty) {
    std::vector<std::optional<OrvaneBeaconPayload>> fetched;
    beacon->fetch("", 5s, [&](std::optional<OrvaneBeaconPayload> payload) { fetched.push_back(payload); });
    runtime.runUntilIdle();
    EXPECT_EQ(fetched, std::vector<std::optional<OrvaneBeaconPayload>>{std::nullopt});
    EXPECT_TRUE(http->calls().empty());

    beacon->fetch(beaconSecret, 5s, [&](std::optional<OrvaneBeaconPayload> payload) { fetched.push_back(payload); });
    runtime.runUntilIdle();
    for (auto& call : http->calls()) http->fail(*call, "response body too large");
    runtime.runUntilIdle();
    EXPECT_EQ(fetched, (std::vector<std::optional<OrvaneBeaconPayload>>{std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace orvane
