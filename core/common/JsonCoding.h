#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// The one JSON coding layer that every control record and message uses.
//
// Rules it enforces so that records need not repeat them:
//  - optional fields are never written as null, and read as absent when missing or null;
//  - keys a record does not know are ignored;
//  - integers must be whole numbers inside the field's width (a UInt8 field refuses 256,
//    a UInt32 field refuses -1) and UInt64 values round-trip exactly;
//  - binary data is padded standard base64;
//  - non-finite doubles cannot be encoded: encodeJsonText fails instead of writing null.
//
// Decoding uses a sticky first error (ObjectReader): a record reads all its fields and
// checks the reader once at the end, so no partial record ever escapes.
//
// This header is what record headers include: it names the JSON tree type without
// defining it. A record header declares its coder (ORVANE_DECLARE_JSON_CODER) and the
// record's .cpp file defines it with JsonCodingDetail.h, which holds the tree, the
// built-in coders, ObjectReader/ObjectWriter and json::encode/decode/decodeText/encodeText.
// Only .cpp files include that one, so the cost of the JSON library's templates is paid
// once per coder rather than in every file that mentions a record.
namespace orvane::json {

using Json = nlohmann::json;

enum class DecodingErrorKind { typeMismatch, keyNotFound, valueNotFound, dataCorrupted };

struct DecodingError {
    DecodingErrorKind kind = DecodingErrorKind::dataCorrupted;
    std::string description;

    friend bool operator==(const DecodingError&, const DecodingError&) = default;
};

struct EncodingError {
    std::string description;
    friend bool operator==(const EncodingError&, const EncodingError&) = default;
};

template <class T>
using Decoded = std::expected<T, DecodingError>;

inline std::unexpected<DecodingError> decodingFailure(DecodingErrorKind kind, std::string description) {
    return std::unexpected(DecodingError{kind, std::move(description)});
}

// Names a kind for logs and test messages; kept apart from the orvane::toString overloads
// so that unqualified calls inside this namespace still find those.
std::string_view kindName(DecodingErrorKind kind);

// Parses JSON text; invalid JSON, or nesting deeper than maxNestingDepth, is dataCorrupted.
// Every parse of outside text goes through here. The cost is linear in the text's size:
// depth is counted while the tree is built, and a text that opens its 129th nested
// container is refused at that point.
inline constexpr size_t maxNestingDepth = 128;
Decoded<Json> parseJsonText(std::string_view text);

// Writes compact JSON text; fails when any number in the tree is not finite.
std::expected<std::string, EncodingError> encodeJsonText(const Json& value);

// Describes a JSON value's type for error texts ("string", "number", ...).
std::string_view typeName(const Json& value);

// JsonCoder<T> knows how one value type is written and read. A record header declares it
// with ORVANE_DECLARE_JSON_CODER(StreamConfig), which amounts to
//   template <> struct JsonCoder<StreamConfig> {
//       static Json encode(const StreamConfig&);
//       static Decoded<StreamConfig> decode(const Json&);
//   };
// and the record's .cpp file defines the two functions (see JsonCodingDetail.h).
template <class T>
struct JsonCoder;

// Declares the coder of Type; use inside namespace orvane::json.
#define ORVANE_DECLARE_JSON_CODER(Type)                \
    template <>                                        \
    struct JsonCoder<Type> {                           \
        static Json encode(const Type& value);         \
        static Decoded<Type> decode(const Json& json); \
    }

// The case among `cases` whose `toString` is exactly `name`: the parsing half of a
// string enumeration, shared so that each enum lists its cases once.
template <class E, size_t N>
std::optional<E> caseNamed(std::string_view name, const std::array<E, N>& cases) {
    auto found = std::find_if(cases.begin(), cases.end(), [name](E value) { return toString(value) == name; });
    if (found == cases.end()) return std::nullopt;
    return *found;
}

// ---- Dates -------------------------------------------------------------------------------------

using Date = std::chrono::system_clock::time_point;

// Control JSON writes dates as seconds since 2001-01-01 00:00:00 UTC; the pairing link
// writes them as seconds since 1970. 978307200 seconds separate the two.
inline constexpr double referenceDateOffsetSeconds = 978307200.0;

double secondsSince1970(Date date);
Date dateFromSecondsSince1970(double seconds);
inline double secondsSinceReferenceDate(Date date) { return secondsSince1970(date) - referenceDateOffsetSeconds; }
inline Date dateFromSecondsSinceReferenceDate(double seconds) {
    return dateFromSecondsSince1970(seconds + referenceDateOffsetSeconds);
}

}  // namespace orvane::json
