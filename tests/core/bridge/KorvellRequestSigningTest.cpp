#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/common/Base64.h"
#include "core/common/TextUtilities.h"

namespace orvane {
namespace korvell_request_signing_test {
namespace {

using Crypto = KorvellBridgeCrypto;
using std::chrono::duration;

constexpr std::string_view secret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr int64_t signedAt = 1'700'000'000;
const duration<double> maxSkew(KorvellBridgeConstants::hmacMaxSkewSeconds);

KorvellWallTime at(double secondsSince1970) { return KorvellWallTime(duration<double>(secondsSince1970)); }

TEST(KorvellRequestSigningTest, MessageFormIsChosenByNonceAndBodyHash) {
    KorvellRequestFields fields{.deviceID = "dev-1", .timestamp = signedAt, .method = "post", .pathAndQuery = "/a?b=1"};
    EXPECT_EQ(Crypto::controlSigningMessage(fields), "dev-1:1700000000:POST:/a?b=1");
    fields.nonce = "";  // present but empty counts as absent
    fields.bodySHA256 = "";
    EXPECT_EQ(Crypto::controlSigningMessage(fields), "dev-1:1700000000:POST:/a?b=1");
    fields.nonce = "n1";
    fields.bodySHA256 = std::nullopt;
    EXPECT_EQ(Crypto::controlSigningMessage(fields), "v2.1\ndev-1\n1700000000\nPOST\n/a?b=1\nn1\n");
    fields.nonce = std::nullopt;
    fields.bodySHA256 = "abc";
    fields.timestamp = -42;
    EXPECT_EQ(Crypto::controlSigningMessage(fields), "v2.1\ndev-1\n-42\nPOST\n/a?b=1\n\nabc");
}

TEST(KorvellRequestSigningTest, MethodIsSignedInUpperCase) {
    KorvellRequestFields fields{.deviceID = "d", .timestamp = 1, .method = "get", .pathAndQuery = "/", .nonce = "n"};
    const auto lower = Crypto::signControlRequest(fields, secret);
    fields.method = "GET";
    EXPECT_EQ(Crypto::signControlRequest(fields, secret), lower);
    EXPECT_EQ(Crypto::signControlRequest(fields, "short"), std::unexpected(KorvellWireError::invalidSecret()));
}

TEST(KorvellRequestSigningTest, Sha256HexIsLowerCase) {
    EXPECT_EQ(Crypto::sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A correctly signed request with a nonce and a body hash, and the means to
// change any one field of it.
struct SignedRequest {
    std::string deviceID = "dev-1";
    std::string timestampString = std::to_string(signedAt);
    std::string method = "POST";
    std::string pathAndQuery = "/api/v2/type?x=1";
    std::string body = R"({"text":"hi"})";
    std::optional<std::string> nonce = "nonce-123";
    std::optional<std::string> bodySHA256 = Crypto::sha256Hex(asBytes(body));
    std::string secretBase64 = std::string(secret);
    std::string signatureBase64;
    double now = static_cast<double>(signedAt) + 10;

    // Signs as the companion would, over the given timestamp and the fields as they stand.
    SignedRequest& sign(int64_t timestamp = signedAt) {
        signatureBase64 = *Crypto::signControlRequest({.deviceID = deviceID,
                                                       .timestamp = timestamp,
                                                       .method = method,
                                                       .pathAndQuery = pathAndQuery,
                                                       .nonce = nonce,
                                                       .bodySHA256 = bodySHA256},
                                                      secret);
        return *this;
    }

    bool verify() const {
        return Crypto::verifyControlRequest({.deviceID = deviceID,
                                             .timestampString = timestampString,
                                             .method = method,
                                             .pathAndQuery = pathAndQuery,
                                             .signatureBase64 = signatureBase64,
                                             .body = asBytes(body),
                                             .nonce = nonce,
                                             .bodySHA256 = bodySHA256},
                                            secretBase64, at(now), maxSkew);
    }
};

TEST(KorvellRequestSigningTest, EachOfTheTwelveChecksRefusesOnItsOwn) {
    ASSERT_TRUE(SignedRequest().sign().verify());
    struct Row {
        const char* check;
        std::function<void(SignedRequest&)> breakIt;
    };
    const Row rows[] = {
        {"1 device ID empty", [](SignedRequest& r) { r.deviceID = ""; }},
        {"2 timestamp empty", [](SignedRequest& r) { r.timestampString = ""; }},
        {"3 timestamp not a number", [](SignedRequest& r) { r.timestampString = "1700000000s"; }},
        {"4 secret not 32 bytes", [](SignedRequest& r) { r.secretBase64 = base64Encode(Bytes(31, 0)); }},
        {"5 signature not 32 bytes", [](SignedRequest& r) { r.signatureBase64 = base64Encode(Bytes(31, 0)); }},
        // 6 to 8 are signed as sent: the line break alone refuses them.
        {"6 line break in the path",
         [](SignedRequest& r) {
             r.pathAndQuery += "\n";
             r.sign();
         }},
        {"7 line break in the nonce",
         [](SignedRequest& r) {
             r.nonce = "a\rb";
             r.sign();
         }},
        {"8 line break in the body hash",
         [](SignedRequest& r) {
             *r.bodySHA256 += "\n";
             r.sign();
         }},
        {"9 body does not match its hash", [](SignedRequest& r) { r.body += " "; }},
        {"10 signature does not match", [](SignedRequest& r) { r.signatureBase64 = base64Encode(Bytes(32, 0)); }},
        {"11 clock not finite", [](SignedRequest& r) { r.now = std::numeric_limits<double>::quiet_NaN(); }},
        {"12 clock too far off", [](SignedRequest& r) { r.now = static_cast<double>(signedAt) + 300.5; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.check);
        SignedRequest request;
        request.sign();
        row.breakIt(request);
        EXPECT_FALSE(request.verify());
    }
}

TEST(KorvellRequestSigningTest, StaleAndForgedRequestsLookAlike) {
    SignedRequest stale;
    stale.sign().now = static_cast<double>(signedAt) + 3600;
    SignedRequest forged;
    forged.sign().signatureBase64 = *Crypto::signControlRequest({.deviceID = "other", .timestamp = signedAt}, secret);
    EXPECT_EQ(stale.verify(), false);
    EXPECT_EQ(forged.verify(), false);
}

TEST(KorvellRequestSigningTest, SkewOfExactlyTheLimitPassesEitherWay) {
    const struct {
        double offset;
        bool valid;
    } rows[] = {{300, true}, {-300, true}, {300.5, false}, {-300.5, false}, {0, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.offset);
        SignedRequest request;
        request.sign().now = static_cast<double>(signedAt) + row.offset;
        EXPECT_EQ(request.verify(), row.valid);
    }
    SignedRequest infinite;
    infinite.sign().now = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(infinite.verify());
}

TEST(KorvellRequestSigningTest, TimestampIsASigned64BitDecimal) {
    const struct {
        std::string text;
        std::optional<int64_t> signedValue;  // nothing: must not parse
    } rows[] = {
        {"+1700000000", signedAt},
        {"0001700000000", signedAt},
        {"-5", -5},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 1700000000", std::nullopt},
        {"1700000000 ", std::nullopt},
        {"1700000000.0", std::nullopt},
        {"1e9", std::nullopt},
        {"١٢٣", std::nullopt},  // digits, but not ASCII
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        SignedRequest request;
        request.sign(row.signedValue.value_or(signedAt));
        request.timestampString = row.text;
        request.now = static_cast<double>(row.signedValue.value_or(signedAt));
        EXPECT_EQ(request.verify(), row.signedValue.has_value());
    }
}

TEST(KorvellRequestSigningTest, UpperCaseBodyHashPassesOnlyWhenSignedAsSent) {
    SignedRequest signedUpper;
    signedUpper.bodySHA256 = asciiUppercased(*signedUpper.bodySHA256);
    EXPECT_TRUE(signedUpper.sign().verify());

    SignedRequest signedLower;
    signedLower.sign().bodySHA256 = asciiUppercased(*signedLower.bodySHA256);
    EXPECT_FALSE(signedLower.verify());
}

TEST(KorvellRequestSigningTest, WithoutBodyHashTheBodyIsNotBound) {
    SignedRequest request;
    request.bodySHA256 = std::nullopt;
    request.sign().body = "anything";
    EXPECT_TRUE(request.verify());
    SignedRequest legacy;
    legacy.nonce = std::nullopt;
    legacy.bodySHA256 = std::nullopt;
    EXPECT_TRUE(legacy.sign().verify());
}

TEST(KorvellRequestSigningTest, ServerProofNeedsDeviceNonceAndSecret) {
    const auto proof = Crypto::signServerProof("dev-1", "n-1", secret);
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->size(), 44u);
    EXPECT_TRUE(Crypto::verifyServerProof("dev-1", "n-1", *proof, secret));
    EXPECT_FALSE(Crypto::verifyServerProof("dev-1", "n-2", *proof, secret));
    EXPECT_FALSE(Crypto::verifyServerProof("dev-2", "n-1", *proof, secret));
    EXPECT_FALSE(Crypto::verifyServerProof("dev-1", "n-1", *proof, base64Encode(Bytes(32, 9))));
    EXPECT_FALSE(Crypto::verifyServerProof("dev-1", "n-1", "not base64", secret));

    EXPECT_EQ(Crypto::signServerProof("dev-1", "", secret), std::nullopt);
    EXPECT_EQ(Crypto::signServerProof("", "n-1", secret), std::nullopt);
    EXPECT_EQ(Crypto::signServerProof("dev-1", "n\n1", secret), std::nullopt);
    EXPECT_EQ(Crypto::signServerProof("dev\r1", "n-1", secret), std::nullopt);
    EXPECT_EQ(Crypto::signServerProof("dev-1", "n-1", "short"), std::nullopt);
}

}  // namespace
}  // namespace korvell_request_signing_test
}  // namespace orvane
