#include "host/dashboard/DashboardRequestReader.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Status = DashboardRequestReader::Status;

constexpr DashboardRequestReader::Limits limits{.maxHeadBytes = 128, .maxBodyBytes = 16};

struct Case {
    const char* name;
    std::string bytes;
    Status status;
    int refusal = 0;
    std::string request{};  // what the library gets, when complete
};

std::string post(const std::string& headers, const std::string& body) {
    return "POST /api/action HTTP/1.1\r\nHost: h\r\n" + headers + "\r\n" + body;
}

std::vector<Case> cases() {
    const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    return {
        {"a get", get, Status::complete, 0, get},
        {"a get without its blank line", "GET / HTTP/1.1\r\nHost: h\r\n", Status::needMore},
        {"a head over the limit", "GET / HTTP/1.1\r\nX: " + std::string(200, 'a'), Status::refused, 431},
        {"a head of exactly the limit", "GET / HTTP/1.1\r\nX: " + std::string(128 - 23, 'a') + "\r\n\r\n",
         Status::complete, 0, "GET / HTTP/1.1\r\nX: " + std::string(128 - 23, 'a') + "\r\n\r\n"},
        {"a fixed body", post("Content-Length: 2\r\n", "{}"), Status::complete, 0, post("Content-Length: 2\r\n", "{}")},
        {"a fixed body still arriving", post("Content-Length: 4\r\n", "{}"), Status::needMore},
        {"bytes after the body are not kept", post("Content-Length: 2\r\n", "{}GET"), Status::complete, 0,
         post("Content-Length: 2\r\n", "{}")},
        {"a declared body over the limit", post("Content-Length: 17\r\n", ""), Status::refused, 413},
        {"a length past any number", post("content-length: 99999999999999999999999\r\n", ""), Status::refused, 413},
        {"a length that is no number", post("Content-Length: 1x\r\n", ""), Status::refused, 400},
        {"two different lengths", post("Content-Length: 2\r\nContent-Length: 3\r\n", "{}"), Status::refused, 400},
        {"a length and a coding", post("Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", "{}"), Status::refused,
         400},
        {"a coding other than chunked", post("Transfer-Encoding: gzip\r\n", ""), Status::refused, 501},
        {"a chunked body", post("Transfer-Encoding: chunked\r\n", "1\r\n{\r\n1;x=y\r\n}\r\n0\r\nT: v\r\n\r\n"),
         Status::complete, 0, post("Content-Length: 2\r\n", "{}")},
        {"a chunked body still arriving", post("transfer-encoding: Chunked\r\n", "2\r\n{}\r\n"), Status::needMore},
        {"a chunk over the limit", post("Transfer-Encoding: chunked\r\n", "11\r\n"), Status::refused, 413},
        {"chunks adding up over the limit",
         post("Transfer-Encoding: chunked\r\n", "8\r\n12345678\r\n8\r\n12345678\r\n1\r\n"), Status::refused, 413},
        {"a chunk size past any number", post("Transfer-Encoding: chunked\r\n", "fffffffffffff\r\n"), Status::refused,
         400},
        {"a chunk size that is no number", post("Transfer-Encoding: chunked\r\n", "zz\r\n"), Status::refused, 400},
        {"a chunk without its line end", post("Transfer-Encoding: chunked\r\n", "1\r\n{x\r\n"), Status::refused, 400},
        {"an endless chunk-size line", post("Transfer-Encoding: chunked\r\n", "1" + std::string(2000, ' ')),
         Status::refused, 400},
    };
}

TEST(DashboardRequestReaderTest, ReadsOrRefusesEachRequestAtOnceAndByteByByte) {
    for (const auto& test : cases()) {
        SCOPED_TRACE(test.name);
        DashboardRequestReader whole(limits);
        EXPECT_EQ(whole.feed(test.bytes), test.status);
        EXPECT_EQ(whole.refusal(), test.refusal);
        if (test.status == Status::complete) {
            EXPECT_EQ(whole.request(), test.request);
        }

        // The same bytes one at a time: every cut between two reads.
        DashboardRequestReader bytewise(limits);
        for (const char c : test.bytes) bytewise.feed(std::string_view(&c, 1));
        EXPECT_EQ(bytewise.status(), test.status);
        EXPECT_EQ(bytewise.refusal(), test.refusal);
        if (test.status == Status::complete) {
            EXPECT_EQ(bytewise.request(), test.request);
        }
    }
}

}  // namespace
}  // namespace orvane
