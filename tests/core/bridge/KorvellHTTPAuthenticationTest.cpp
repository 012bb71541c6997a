#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellHTTPAuthentication.h"
#include "core/bridge/KorvellHTTPNonceCache.h"

namespace orvane {
namespace korvell_http_authentication_test {
namespace {

using Auth = KorvellHTTPAuthentication;
using Crypto = KorvellBridgeCrypto;

constexpr std::string_view secretA = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr std::string_view secretB = "HxobGhkYFxYVFBMSERAPDg0MCwoJCAcGBQQDAgEAAAA=";
constexpr double t0 = 1'700'000'000;

KorvellWallTime at(double seconds) { return KorvellWallTime(std::chrono::duration<double>(seconds)); }

// The server's side as authentication sees it, with a real nonce cache.
class FakeState final : public KorvellAuthenticationState {
  public:
    std::map<std::string, std::string, std::less<>> secrets{{"phone-a", std::string(secretA)},
                                                            {"phone-b", std::string(secretB)}};
    KorvellHTTPNonceCache nonces;
    std::vector<std::pair<std::string, double>> touched;

    std::optional<std::string> secretForDevice(std::string_view deviceID) override {
        const auto found = secrets.find(deviceID);
        if (found == secrets.end()) return std::nullopt;
        return found->second;
    }
    bool rememberHTTPNonce(std::string_view deviceID, std::string_view nonce, double nowSeconds) override {
        return nonces.remember(deviceID, nonce, nowSeconds);
    }
    void touchDevice(std::string_view deviceID, double nowSeconds) override {
        touched.emplace_back(deviceID, nowSeconds);
    }
};

// A request as the companion signs it.
struct Signed {
    std::string device = "phone-a";
    std::string secret = std::string(secretA);
    int64_t timestamp = static_cast<int64_t>(t0);
    std::string method = "POST";
    std::string target = "/api/v2/cmd?c=move&dx=1";
    std::optional<std::string> nonce = "n-1";
    std::string body = "{}";
    bool hashBody = true;
    std::string headerCase = "X-QX-";

    KorvellHTTPRequest make() const {
        const std::string hash = Crypto::sha256Hex(asBytes(body));
        const KorvellRequestFields fields{
            .deviceID = device,
            .timestamp = timestamp,
            .method = method,
            .pathAndQuery = target,
            .nonce = nonce,
            .bodySHA256 = hashBody ? std::optional<std::string_view>(hash) : std::nullopt};
        std::map<std::string, std::string> headers{
            {headerCase + "Device", device},
            {headerCase + "TS", std::to_string(timestamp)},
            {headerCase + "Sig", Crypto::signControlRequest(fields, secret).value()}};
        if (nonce) headers[headerCase + "Nonce"] = *nonce;
        if (hashBody) headers[headerCase + "Body-SHA256"] = hash;
        return KorvellHTTPRequest::make(method, target, headers, toBytes(body));
    }
};

TEST(KorvellHTTPAuthenticationTest, ANonceServesOnceWithinItsRetention) {
    FakeState state;
    const auto request = Signed{}.make();
    const auto first = Auth::authenticate(request, at(t0), state);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first,
              (KorvellAuthenticatedHTTP{.deviceID = "phone-a", .secretBase64 = std::string(secretA), .nonce = "n-1"}));
    EXPECT_EQ(state.touched, (std::vector<std::pair<std::string, double>>{{"phone-a", t0}}));

    EXPECT_FALSE(Auth::authenticate(request, at(t0 + 1), state));  // replayed
    EXPECT_EQ(state.touched.size(), 1u);

    // Signed anew 361 s later with the same nonce: accepted, and renewed.
    const auto later = Signed{.timestamp = static_cast<int64_t>(t0 + 361)}.make();
    EXPECT_TRUE(Auth::authenticate(later, at(t0 + 361), state));
    EXPECT_FALSE(Auth::authenticate(Signed{.timestamp = static_cast<int64_t>(t0 + 362)}.make(), at(t0 + 362), state));

    // The same nonce from another device is another key.
    EXPECT_TRUE(Auth::authenticate(Signed{.device = "phone-b", .secret = std::string(secretB)}.make(), at(t0), state));
}

TEST(KorvellHTTPAuthenticationTest, RequestsWithoutANonceSkipTheCacheAndGetNoProof) {
    FakeState state;
    for (const std::optional<std::string>& nonce : {std::optional<std::string>{}, std::optional<std::string>("")}) {
        const auto request = Signed{.nonce = nonce, .hashBody = false}.make();
        for (int again = 0; again < 2; ++again) {
            const auto auth = Auth::authenticate(request, at(t0), state);
            ASSERT_TRUE(auth);
            EXPECT_EQ(auth->nonce, nonce);
            EXPECT_TRUE(Auth::serverProofHeaders(auth).empty());
        }
    }
    EXPECT_EQ(state.nonces.size(), 0u);
}

TEST(KorvellHTTPAuthenticationTest, AnyFailedCheckGivesNothingAndSpendsNoNonce) {
    FakeState state;
    const auto good = Signed{}.make();
    auto without = [&](std::string_view header) {
        auto request = good;
        request.headers.erase(std::string(header));
        return request;
    };
    auto emptied = [&](std::string_view header) {
        auto request = good;
        request.headers[std::string(header)] = "";
        return request;
    };
    auto forged = good;
    forged.body = toBytes("{\"x\":1}");
    const std::pair<std::string, KorvellHTTPRequest> cases[] = {
        {"no headers", KorvellHTTPRequest::make("POST", good.pathAndQuery, {}, good.body)},
        {"no device", without("x-qx-device")},
        {"empty device", emptied("x-qx-device")},
        {"no timestamp", without("x-qx-ts")},
        {"empty timestamp", emptied("x-qx-ts")},
        {"no signature", without("x-qx-sig")},
        {"empty signature", emptied("x-qx-sig")},
        {"unknown device", Signed{.device = "phone-c"}.make()},
        {"other device's secret", Signed{.secret = std::string(secretB)}.make()},
        {"body changed", forged},
        {"stale", Signed{.timestamp = static_cast<int64_t>(t0 - 301)}.make()},
    };
    for (const auto& [name, request] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Auth::authenticate(request, at(t0), state));
    }
    EXPECT_TRUE(state.touched.empty());
    EXPECT_EQ(state.nonces.size(), 0u);
    EXPECT_TRUE(Auth::authenticate(good, at(t0), state));
}

TEST(KorvellHTTPAuthenticationTest, HeaderNamesMatchInAnyCase) {
    FakeState state;
    EXPECT_TRUE(Auth::authenticate(Signed{.headerCase = "x-qx-"}.make(), at(t0), state));
    EXPECT_TRUE(Auth::authenticate(Signed{.nonce = "n-2", .headerCase = "X-qX-"}.make(), at(t0), state));
    EXPECT_TRUE(Auth::claimsSigner(KorvellHTTPRequest::make("GET", "/", {{"x-QX-device", ""}}, {})));
    EXPECT_TRUE(Auth::claimsSigner(KorvellHTTPRequest::make("GET", "/", {{"X-QX-Sig", "x"}}, {})));
    EXPECT_FALSE(Auth::claimsSigner(KorvellHTTPRequest::make("GET", "/", {{"X-QX-TS", "1"}, {"X-QX-Nonce", "n"}}, {})));
}

TEST(KorvellHTTPAuthenticationTest, ProofAnswersTheNonce) {
    FakeState state;
    const auto auth = Auth::authenticate(Signed{}.make(), at(t0), state);
    const auto headers = Auth::serverProofHeaders(auth);
    ASSERT_EQ(headers.size(), 1u);
    const std::string& proof = headers.at("X-QX-Server-Proof");
    EXPECT_TRUE(Crypto::verifyServerProof("phone-a", "n-1", proof, secretA));
    EXPECT_FALSE(Crypto::verifyServerProof("phone-a", "n-2", proof, secretA));
    EXPECT_TRUE(Auth::serverProofHeaders(std::nullopt).empty());

    const auto unauthorized = Auth::unauthorizedResponse();
    EXPECT_EQ(unauthorized.statusCode, 401);
    EXPECT_EQ(toString(unauthorized.body), R"({"error":"unauthorized","ok":false})");
    EXPECT_TRUE(unauthorized.headers.empty());
}

TEST(KorvellHTTPNonceCacheTest, PrunesOnlyAboveItsThresholdAndOnlyOldEntries) {
    KorvellHTTPNonceCache cache;
    for (int i = 0; i < 1'025; ++i) ASSERT_TRUE(cache.remember("d", std::to_string(i), t0 + i * 0.1));
    ASSERT_TRUE(cache.remember("d", "new", t0 + 200));  // all young: none removed
    EXPECT_EQ(cache.size(), 1'026u);
    // 360.05 s after the first: the nonces stamped before t0 + 0.05 are old.
    ASSERT_TRUE(cache.remember("d", "newer", t0 + 360.05));
    EXPECT_EQ(cache.size(), 1'026u);  // "0" removed, "newer" added
    EXPECT_TRUE(cache.remember("d", "0", t0 + 360.05));
    EXPECT_FALSE(cache.remember("d", "1", t0 + 360.05));  // 359.95 s old: still a replay
    // A clock set back: entries from "the future" are young and stay.
    ASSERT_TRUE(cache.remember("d", "future", t0 + 5'000));
    EXPECT_FALSE(cache.remember("d", "future", t0 + 4'000));
}

TEST(KorvellHTTPNonceCacheTest, RefusesNewNoncesWhenFullOfYoungOnes) {
    EXPECT_EQ(KorvellHTTPNonceCache::Tuning{}, (KorvellHTTPNonceCache::Tuning{360, 1'024, 65'536}));
    KorvellHTTPNonceCache cache({.retentionSeconds = 360, .pruneAbove = 2, .capacity = 4});
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(cache.remember("d", std::to_string(i), t0 + i));
    EXPECT_FALSE(cache.remember("d", "4", t0 + 10));
    EXPECT_FALSE(cache.remember("d", "0", t0 + 10));  // a replay stays a replay
    EXPECT_EQ(cache.size(), 4u);
    // Once the first has aged out there is room again.
    EXPECT_TRUE(cache.remember("d", "4", t0 + 360.5));
    EXPECT_EQ(cache.size(), 4u);
    EXPECT_FALSE(cache.remember("d", "5", t0 + 360.5));
    EXPECT_FALSE(cache.remember("d", "6", std::nan("")));
    cache.clear();
    EXPECT_TRUE(cache.remember("d", "0", t0));
}

}  // namespace
}  // namespace korvell_http_authentication_test
}  // namespace orvane
