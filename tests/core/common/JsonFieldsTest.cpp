#include "core/common/JsonFields.h"

#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {
namespace {

struct Labelled {
    std::string name;
    uint16_t port = 0;
    std::optional<Bytes> data{};
    std::vector<std::string> tags;

    static constexpr auto fields() {
        return std::tuple{field("name", &Labelled::name), field("port", &Labelled::port),
                          field("data", &Labelled::data), field("tags", &Labelled::tags)};
    }
    friend bool operator==(const Labelled&, const Labelled&) = default;
};

struct Empty {
    static constexpr auto fields() { return std::tuple{}; }
    friend bool operator==(const Empty&, const Empty&) = default;
};

}  // namespace

template <>
struct JsonCoder<Labelled> : FieldTableCoder<Labelled> {};
template <>
struct JsonCoder<Empty> : FieldTableCoder<Empty> {};

namespace {

TEST(JsonFieldsTest, WritesEachFieldUnderItsKeyAndLeavesAbsentOptionalsOut) {
    Labelled value{.name = "n", .port = 65535, .tags = {"a"}};
    EXPECT_EQ(encode(value), Json::parse(R"({"name":"n","port":65535,"tags":["a"]})"));
    value.data = Bytes{1};
    EXPECT_EQ(encode(value)["data"], "AQ==");
    EXPECT_EQ(decode<Labelled>(encode(value)), value);
    EXPECT_EQ(encode(Empty{}), Json::object());
}

TEST(JsonFieldsTest, DecodingKeepsTheReaderRules) {
    struct Case {
        const char* text;
        std::optional<DecodingErrorKind> kind;  // nullopt: decodes
    };
    const Case cases[] = {
        {R"({"name":"n","port":1,"tags":[],"data":null,"other":0})", std::nullopt},
        {R"({"name":"n","port":65536,"tags":[]})", DecodingErrorKind::dataCorrupted},
        {R"({"name":"n","tags":[]})", DecodingErrorKind::keyNotFound},
        {R"({"name":null,"port":1,"tags":[]})", DecodingErrorKind::valueNotFound},
        {R"({"name":"n","port":1,"tags":[],"data":"***"})", DecodingErrorKind::dataCorrupted},
        {R"({"name":"n","port":1,"tags":[3]})", DecodingErrorKind::typeMismatch},
        {R"([])", DecodingErrorKind::typeMismatch},
    };
    for (const auto& c : cases) {
        auto decoded = decodeText<Labelled>(c.text);
        if (!c.kind) {
            EXPECT_TRUE(decoded) << c.text;
        } else {
            ASSERT_FALSE(decoded) << c.text;
            EXPECT_EQ(decoded.error().kind, *c.kind) << c.text;
        }
    }
    EXPECT_TRUE(decodeText<Empty>(R"({"anything":1})"));
    EXPECT_FALSE(decodeText<Empty>("null"));
}

}  // namespace
}  // namespace orvane::json
