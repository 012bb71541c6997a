#include "core/common/JsonCodingDetail.h"

#include <gtest/gtest.h>

namespace orvane::json {
namespace {

struct Sample {
    uint8_t small = 0;
    uint32_t id = 0;
    uint64_t big = 0;
    int64_t signedValue = 0;
    double ratio = 0;
    std::optional<std::string> label;
    Bytes data;
    friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace

template <>
struct JsonCoder<Sample> {
    static Json encode(const Sample& s) {
        return ObjectWriter()
            .field("small", s.small)
            .field("id", s.id)
            .field("big", s.big)
            .field("signedValue", s.signedValue)
            .field("ratio", s.ratio)
            .field("label", s.label)
            .field("data", s.data)
            .take();
    }
    static Decoded<Sample> decode(const Json& json) {
        ObjectReader r(json);
        Sample s{.small = r.required<uint8_t>("small"),
                 .id = r.required<uint32_t>("id"),
                 .big = r.required<uint64_t>("big"),
                 .signedValue = r.required<int64_t>("signedValue"),
                 .ratio = r.required<double>("ratio"),
                 .label = r.optional<std::string>("label"),
                 .data = r.required<Bytes>("data")};
        if (!r.ok()) return r.failure();
        return s;
    }
};

namespace {

const char* validSample =
    R"({"small":255,"id":4294967295,"big":18446744073709551615,"signedValue":-9223372036854775808,)"
    R"("ratio":1,"data":"AQID","extra":[1,2,3]})";

TEST(JsonCodingTest, RoundTripsExtremesAndLeavesAbsentOptionalsOut) {
    auto decoded = decodeText<Sample>(validSample);
    ASSERT_TRUE(decoded) << decoded.error().description;
    EXPECT_EQ(decoded->small, 255);
    EXPECT_EQ(decoded->big, UINT64_MAX);
    EXPECT_EQ(decoded->signedValue, INT64_MIN);
    EXPECT_EQ(decoded->data, (Bytes{1, 2, 3}));
    EXPECT_FALSE(decoded->label);

    auto text = encodeText(*decoded);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("label"), std::string::npos);
    EXPECT_NE(text->find("18446744073709551615"), std::string::npos);
    EXPECT_EQ(decodeText<Sample>(*text), decoded);
}

TEST(JsonCodingTest, MalformedFieldsFailWithTheirKind) {
    struct Case {
        const char* what;
        const char* key;
        const char* value;  // nullptr: remove the key
        DecodingErrorKind kind;
    };
    const Case cases[] = {
        {"UInt8 refuses 256", "small", "256", DecodingErrorKind::dataCorrupted},
        {"UInt32 refuses -1", "id", "-1", DecodingErrorKind::dataCorrupted},
        {"UInt64 refuses 2^64", "big", "18446744073709551616", DecodingErrorKind::dataCorrupted},
        {"integer refuses a fraction", "id", "1.5", DecodingErrorKind::dataCorrupted},
        {"integer refuses a string", "id", "\"1\"", DecodingErrorKind::typeMismatch},
        {"double refuses a bool", "ratio", "true", DecodingErrorKind::typeMismatch},
        {"required key missing", "ratio", nullptr, DecodingErrorKind::keyNotFound},
        {"required key null", "ratio", "null", DecodingErrorKind::valueNotFound},
        {"optional present with a wrong type", "label", "5", DecodingErrorKind::typeMismatch},
        {"base64 without padding", "data", "\"AQI\"", DecodingErrorKind::dataCorrupted},
        {"base64 with a line break", "data", "\"AQID\\n\"", DecodingErrorKind::dataCorrupted},
    };
    for (const auto& c : cases) {
        Json json = Json::parse(validSample);
        if (c.value) {
            json[c.key] = Json::parse(c.value);
        } else {
            json.erase(c.key);
        }
        auto decoded = decode<Sample>(json);
        ASSERT_FALSE(decoded) << c.what;
        EXPECT_EQ(decoded.error().kind, c.kind) << c.what << ": " << decoded.error().description;
    }
}

TEST(JsonCodingTest, WholeNumbersWrittenWithAFractionAreIntegers) {
    Json json = Json::parse(validSample);
    json["id"] = 7.0;
    EXPECT_EQ(decode<Sample>(json)->id, 7u);
}

TEST(JsonCodingTest, FloatRefusesNumbersBeyondItsRange) {
    EXPECT_EQ(decode<float>(Json(0.5)), 0.5f);
    EXPECT_EQ(decode<float>(Json(-3.0e38)), -3.0e38f);
    for (double outside : {1e300, -1e39}) {
        auto decoded = decode<float>(Json(outside));
        ASSERT_FALSE(decoded) << outside;
        EXPECT_EQ(decoded.error().kind, DecodingErrorKind::dataCorrupted);
    }
}

TEST(JsonCodingTest, NullOptionalReadsAsAbsent) {
    Json json = Json::parse(validSample);
    json["label"] = nullptr;
    EXPECT_EQ(decode<Sample>(json)->label, std::nullopt);
}

TEST(JsonCodingTest, NonFiniteNumbersCannotBeEncoded) {
    Sample s;
    s.ratio = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(encodeText(s));
    s.ratio = -std::numeric_limits<double>::infinity();
    EXPECT_FALSE(encodeText(s));
}

TEST(JsonCodingTest, InvalidOrTooDeepTextIsDataCorrupted) {
    for (std::string text : {std::string("{"), std::string("nul"), std::string(200, '[') + std::string(200, ']')}) {
        auto parsed = parseJsonText(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().kind, DecodingErrorKind::dataCorrupted);
    }
    EXPECT_TRUE(parseJsonText(std::string(100, '[') + std::string(100, ']')));
    EXPECT_EQ(decodeText<Sample>("[]").error().kind, DecodingErrorKind::typeMismatch);
}

// Depth counts open containers of either kind, wherever they sit. A text is too deep
// when it opens its 129th nested container before any syntax error, whatever follows;
// a syntax error met first makes it invalid instead.
TEST(JsonCodingTest, NestingBeyondTheLimitIsRefusedWhereverItStands) {
    const auto nested = [](size_t depth, std::string_view inner = "") {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += i % 2 ? "[" : R"({"k":)";
        text += inner;
        for (size_t i = depth; i > 0; --i) text += (i - 1) % 2 ? "]" : "}";
        return text;
    };
    constexpr std::string_view tooDeep = "JSON nesting is too deep";
    constexpr std::string_view invalid = "The given data was not valid JSON.";
    struct Case {
        std::string what;
        std::string text;
        std::optional<std::string_view> error;  // nullopt: parses
    };
    const Case cases[] = {
        {"128 levels", nested(128, "1"), std::nullopt},
        {"128 levels, the last one empty", nested(127, "[]"), std::nullopt},
        {"129 levels", nested(129, "1"), tooDeep},
        {"129 levels after shallow siblings", "[[],{},[[]]," + nested(128) + "]", tooDeep},
        {"129 levels, then garbage", nested(129, "1") + "x", tooDeep},
        {"129 levels, never closed", std::string(129, '['), tooDeep},
        {"garbage before the 129th level", "[1 x" + std::string(200, '['), invalid},
        {"128 levels, never closed", std::string(128, '['), invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = parseJsonText(c.text);
        if (!c.error) {
            EXPECT_TRUE(parsed) << parsed.error().description;
            continue;
        }
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), (DecodingError{DecodingErrorKind::dataCorrupted, std::string(*c.error)}));
    }
}

// A frame-sized array of a third of a million empty objects parses in one pass. Under
// the parser's callback hook each closing object rescanned its parent: this input took
// over a minute and a half without sanitizers, so a return of that cost stalls the test
// until its time-out rather than passing unnoticed.
TEST(JsonCodingTest, AWideTextParsesAndKeepsEveryElement) {
    std::string text = R"({"pauseStream":{"_":[{})";
    size_t elements = 1;
    while (text.size() < (size_t{1} << 20)) {
        text += ",{}";
        ++elements;
    }
    text += "]}}";
    auto parsed = parseJsonText(text);
    ASSERT_TRUE(parsed) << parsed.error().description;
    const Json& array = (*parsed)["pauseStream"]["_"];
    ASSERT_EQ(array.size(), elements);
    EXPECT_EQ(array.front(), Json::object());
    EXPECT_EQ(array.back(), Json::object());
}

TEST(JsonCodingTest, ParsedTreesMatchTheLibrarysOwnParse) {
    for (std::string_view text : {
             R"({"a":[1,-2,3.5,18446744073709551615,-9223372036854775808,true,false,null],"b":{"c":"\u00e9\n"}})",
             R"({"dup":1,"dup":{"x":[]}})",
             R"( [ "" , { } , [ ] ] )",
             R"("top-level string")",
             R"(0)",
         }) {
        SCOPED_TRACE(text);
        auto parsed = parseJsonText(text);
        ASSERT_TRUE(parsed) << parsed.error().description;
        EXPECT_EQ(*parsed, Json::parse(text));
        EXPECT_EQ(parsed->dump(), Json::parse(text).dump());
    }
}

TEST(JsonCodingTest, DatesUseTheRequestedEpoch) {
    const Date date = dateFromSecondsSince1970(978307200.5);
    EXPECT_DOUBLE_EQ(encodeDate(date, referenceDateOffsetSeconds).get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(encodeDate(date, 0).get<double>(), 978307200.5);
    EXPECT_EQ(decodeDate(Json(0.5), referenceDateOffsetSeconds), date);
    EXPECT_FALSE(decodeDate(Json(1e300), 0));
    EXPECT_FALSE(decodeDate(Json("x"), 0));
}

TEST(JsonCodingTest, DatesReadBackUnchangedAfterOneRoundTrip) {
    // Once a number has become a date, writing and reading it again must not move it,
    // far before 1970 included.
    for (double seconds : {-5198088208.3861532, -4383262235.1577311, -0.1, 0.0, 1.5e-9, 723456789.123456, 8.0e9}) {
        auto first = decodeDate(Json(seconds), referenceDateOffsetSeconds);
        ASSERT_TRUE(first) << seconds;
        auto again = decodeDate(encodeDate(*first, referenceDateOffsetSeconds), referenceDateOffsetSeconds);
        EXPECT_EQ(again, first) << seconds;
    }
}

}  // namespace
}  // namespace orvane::json
