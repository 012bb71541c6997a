#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "core/bridge/KorvellHTTPRequestBuffer.h"
#include "core/bridge/KorvellHTTPRequestParser.h"
#include "core/bridge/KorvellHTTPResponse.h"

namespace orvane {
namespace korvell_http_framing_test {
namespace {

using Parser = KorvellHTTPRequestParser;
using Headers = std::map<std::string, std::string>;

std::optional<KorvellHTTPRequest> parse(std::string_view text) { return Parser::tryParse(asBytes(text)); }

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(KorvellHTTPFramingTest, RequestLine) {
    const auto ping = parse("GET /api/v2/ping HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(ping);
    EXPECT_EQ(*ping, (KorvellHTTPRequest{.method = "GET", .pathAndQuery = "/api/v2/ping", .path = "/api/v2/ping"}));

    const auto lower = parse("post  /x?a=1   HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->method, "POST");
    EXPECT_EQ(lower->pathAndQuery, "/x?a=1");
    EXPECT_EQ(lower->path, "/x");
    EXPECT_EQ(parse(" GET /only-two-parts \r\n\r\n")->path, "/only-two-parts");

    for (const char* refused :
         {"GET\r\n\r\n", "   \r\n\r\n", "\r\n\r\n", "GET /\n\n", "GET /\r\n\r", "GET /\r\r\n\n"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(parse(refused), std::nullopt);
    }
    EXPECT_EQ(parse("GET /\xC3\x28 HTTP/1.1\r\n\r\n"), std::nullopt);  // head not UTF-8
}

TEST(KorvellHTTPFramingTest, HeadersAndContentLength) {
    const auto request = parse(
        "GET / HTTP/1.1\r\nX-QX-Device \t: \u3000 phone 1  \r\nno colon here\r\nEmpty:\r\nA: 1\r\na: 2\r\n"
        "Odd: x\ny\r\n\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->headers, (Headers{{"x-qx-device", "phone 1"}, {"empty", ""}, {"a", "2"}, {"odd", "x\ny"}}));
    ASSERT_NE(request->header("X-QX-DEVICE"), nullptr);
    EXPECT_EQ(*request->header("X-QX-DEVICE"), "phone 1");

    struct Case {
        std::string lines;
        size_t bodySize;
    };
    const Case cases[] = {
        {"Content-Length: +5\r\n", 5},
        {"Content-Length: -5\r\n", 0},
        {"Content-Length: 5x\r\n", 0},
        {"Content-Length: 3\r\nContent-Length: -5\r\n", 3},
        {"Content-Length: 3\r\ncontent-length: 1\r\n", 1},
        {"Content-Length: 99999999999999999999\r\n", 0},
        {"content-LENGTH:\t007 \r\n", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const auto parsed = parse("POST / HTTP/1.1\r\n" + c.lines + "\r\n0123456789");
        ASSERT_TRUE(parsed);
        EXPECT_EQ(text(parsed->body), std::string("0123456789").substr(0, c.bodySize));
    }
}

TEST(KorvellHTTPFramingTest, QueryItems) {
    struct Case {
        std::string target;
        Headers items;
    };
    const Case cases[] = {
        {"/p?a=1&b=&c&=d&&e=x=y", {{"a", "1"}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", "x=y"}}},
        {"/p?v=a+b%2Bc", {{"v", "a b+c"}}},
        {"/p?v=%zz&w=100%&x=%E4%BD%A0", {{"v", "%zz"}, {"w", "100%"}, {"x", "\u4F60"}}},
        {"/p?v=%FF+x", {{"v", "%FF x"}}},  // an escape that is not UTF-8 stays as sent
        {"/p?id=1&id=2", {{"id", "2"}}},
        {"/p?a%20b=1&==&=", {{"a b", "1"}}},
        {"/p?q?r=1", {{"q?r", "1"}}},
        {"/p?", {}},
        {"/a%2Fb", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto request = parse("GET " + c.target + " HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(request);
        EXPECT_EQ(request->queryItems, c.items);
    }
    EXPECT_EQ(parse("GET /a%2Fb?x HTTP/1.1\r\n\r\n")->path, "/a%2Fb");
}

TEST(KorvellHTTPFramingTest, IncompleteUntilTheLastBodyByte) {
    const std::string wire = "POST /api/v2/clipboard HTTP/1.1\r\nContent-Length: 11\r\n\r\n{\"text\":1}xSECOND";
    const size_t complete = wire.find("SECOND");
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        SCOPED_TRACE(cut);
        const auto request = parse(wire.substr(0, cut));
        ASSERT_EQ(request.has_value(), cut >= complete);
        if (request) {
            EXPECT_EQ(text(request->body), "{\"text\":1}x");
        }
    }
}

// The buffer must answer as a parse of everything received so far, whatever
// the cut of the reads.
TEST(KorvellHTTPFramingTest, BufferAnswersAsAWholeParseForEveryReadSize) {
    const std::string wires[] = {
        "POST /api/v2/cmd?c=move HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody\r\n\r\nGET / HTTP/1.1\r\n\r\n",
        "GET /a HTTP/1.1\r\nX: \r\n\r\r\n\r\n",
        "GET\r\n\r\nGET / HTTP/1.1\r\n\r\n",  // a malformed head is never completed by what follows
        "\r\n\r\r\n\n\r\n\r\n",
        "GET /x HTTP/1.1\r\nContent-Length: 9\r\n\r\nshort",
    };
    for (const std::string& wire : wires) {
        for (size_t readSize : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{1400}}) {
            SCOPED_TRACE(::testing::Message() << wire << " in reads of " << readSize);
            KorvellHTTPRequestBuffer buffer;
            for (size_t at = 0; at < wire.size(); at += readSize) {
                ASSERT_TRUE(buffer.append(asBytes(std::string_view(wire).substr(at, readSize))));
                ASSERT_EQ(buffer.request(), parse(wire.substr(0, std::min(wire.size(), at + readSize))));
            }
        }
    }
}

// A rescan from the start after every read would cover 262,144² / 2 bytes.
TEST(KorvellHTTPFramingTest, DripFedHeadCostsLinearSearch) {
    std::string head = "GET / HTTP/1.1\r\n";
    while (head.size() < KorvellHTTPRequestBuffer::maxBufferedBytes - 4) head += "X-Pad: aaaaaaaaaaaaaaaaaaaa\r\n";
    head.resize(KorvellHTTPRequestBuffer::maxBufferedBytes - 4);
    head += "\r\n\r\n";
    KorvellHTTPRequestBuffer buffer;
    for (size_t at = 0; at < head.size(); ++at) {
        ASSERT_TRUE(buffer.append(asBytes(std::string_view(head).substr(at, 1))));
        ASSERT_EQ(buffer.request().has_value(), at + 1 == head.size());
    }
    EXPECT_LE(buffer.searchedBytes(), 4 * head.size());
}

TEST(KorvellHTTPFramingTest, BufferHoldsAtMostTheLimit) {
    KorvellHTTPRequestBuffer buffer;
    const Bytes filler(KorvellHTTPRequestBuffer::maxBufferedBytes - 1, 'a');
    ASSERT_TRUE(buffer.append(filler));
    ASSERT_TRUE(buffer.append(asBytes(std::string_view("b"))));
    EXPECT_EQ(buffer.size(), 262'144u);
    EXPECT_FALSE(buffer.append(asBytes(std::string_view("c"))));
    EXPECT_EQ(buffer.size(), 262'144u);
    EXPECT_FALSE(buffer.request());
}

TEST(KorvellHTTPFramingTest, SerialisesResponses) {
    const KorvellHTTPResponse ok{.statusCode = 200, .body = {'{', '}'}};
    EXPECT_EQ(text(ok.serializeHTTP11()),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n"
              "Connection: close\r\n\r\n{}");
    const KorvellHTTPResponse proof{.statusCode = 500, .headers = {{"X-QX-Server-Proof", "abc="}, {"B", "2"}}};
    EXPECT_EQ(text(proof.serializeHTTP11()),
              "HTTP/1.1 500 Error\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 0\r\n"
              "Connection: close\r\nB: 2\r\nX-QX-Server-Proof: abc=\r\n\r\n");
    const std::pair<int, std::string_view> reasons[] = {{400, "Bad Request"},       {401, "Unauthorized"},
                                                        {403, "Forbidden"},         {404, "Not Found"},
                                                        {429, "Too Many Requests"}, {302, "Error"}};
    for (const auto& [code, reason] : reasons) EXPECT_EQ(korvellReasonPhrase(code), reason);
}

TEST(KorvellHTTPFramingTest, JsonBuildersNeverSayNullForANumber) {
    const auto error = KorvellHTTPResponse::errorResponse(403, "code expired");
    EXPECT_EQ(error.statusCode, 403);
    EXPECT_TRUE(error.headers.empty());
    EXPECT_EQ(nlohmann::json::parse(text(error.body)), (nlohmann::json{{"ok", false}, {"error", "code expired"}}));

    const KorvellHTTPHeaders headers{{"X-QX-Server-Proof", "p"}};
    const auto fine = KorvellHTTPResponse::jsonResponse({{"ok", true}, {"n", 1.5}}, 200, headers);
    EXPECT_EQ(text(fine.body), R"({"n":1.5,"ok":true})");

    for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        const nlohmann::json nested{{"ok", true}, {"list", {1, {{"x", bad}}}}};
        const auto failed = KorvellHTTPResponse::jsonResponse(nested, 200, headers);
        EXPECT_EQ(text(failed.body), R"({"ok":false})");
        EXPECT_EQ(failed.statusCode, 200);
        EXPECT_EQ(failed.headers, headers);
    }
}

}  // namespace
}  // namespace korvell_http_framing_test
}  // namespace orvane
