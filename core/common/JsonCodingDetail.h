#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/Base64.h"
#include "core/common/Bytes.h"
#include "core/common/JsonCoding.h"
#include "core/common/JsonFields.h"

// The JSON tree and the machinery that codes values to and from it: the built-in coders,
// ObjectReader and ObjectWriter, the field-table coder and the whole-document helpers.
// Included by .cpp files only (coders, their tests, fuzz targets); headers include
// JsonCoding.h, which names the tree without defining it.
namespace orvane::json {

template <class T>
concept JsonCodable = requires(const T& value, const Json& json) {
    { JsonCoder<T>::encode(value) } -> std::convertible_to<Json>;
    { JsonCoder<T>::decode(json) } -> std::same_as<Decoded<T>>;
};

template <JsonCodable T>
Json encode(const T& value) {
    return JsonCoder<T>::encode(value);
}

template <JsonCodable T>
Decoded<T> decode(const Json& value) {
    return JsonCoder<T>::decode(value);
}

// Convenience for whole documents: text in, value out.
template <JsonCodable T>
Decoded<T> decodeText(std::string_view text) {
    auto parsed = parseJsonText(text);
    if (!parsed) return std::unexpected(parsed.error());
    return JsonCoder<T>::decode(*parsed);
}

template <JsonCodable T>
std::expected<std::string, EncodingError> encodeText(const T& value) {
    return encodeJsonText(JsonCoder<T>::encode(value));
}

// ---- Built-in coders -------------------------------------------------------------------------

template <>
struct JsonCoder<bool> {
    static Json encode(bool value) { return value; }
    static Decoded<bool> decode(const Json& json);
};

template <>
struct JsonCoder<std::string> {
    static Json encode(const std::string& value) { return value; }
    static Decoded<std::string> decode(const Json& json);
};

template <>
struct JsonCoder<double> {
    static Json encode(double value) { return value; }
    static Decoded<double> decode(const Json& json);
};

template <>
struct JsonCoder<float> {
    static Json encode(float value) { return static_cast<double>(value); }
    static Decoded<float> decode(const Json& json);
};

namespace detail {
Decoded<int64_t> decodeSigned(const Json& json, int64_t min, int64_t max);
Decoded<uint64_t> decodeUnsigned(const Json& json, uint64_t max);
}  // namespace detail

// clang-format off
template <std::integral T>
    requires(!std::same_as<T, bool>)
struct JsonCoder<T> {
    // clang-format on
    static Json encode(T value) { return value; }
    static Decoded<T> decode(const Json& json) {
        if constexpr (std::is_signed_v<T>) {
            auto value = detail::decodeSigned(json, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
            if (!value) return std::unexpected(value.error());
            return static_cast<T>(*value);
        } else {
            auto value = detail::decodeUnsigned(json, std::numeric_limits<T>::max());
            if (!value) return std::unexpected(value.error());
            return static_cast<T>(*value);
        }
    }
};

// Binary data as padded standard base64.
template <>
struct JsonCoder<Bytes> {
    static Json encode(const Bytes& value) { return base64Encode(value); }
    static Decoded<Bytes> decode(const Json& json);
};

template <JsonCodable T>
struct JsonCoder<std::vector<T>> {
    static Json encode(const std::vector<T>& values) {
        Json array = Json::array();
        for (const auto& value : values) array.push_back(JsonCoder<T>::encode(value));
        return array;
    }
    static Decoded<std::vector<T>> decode(const Json& json) {
        if (!json.is_array()) {
            return decodingFailure(DecodingErrorKind::typeMismatch,
                                   std::string("expected array, found ") + std::string(typeName(json)));
        }
        std::vector<T> values;
        values.reserve(json.size());
        for (size_t i = 0; i < json.size(); ++i) {
            auto value = JsonCoder<T>::decode(json[i]);
            if (!value) {
                auto error = value.error();
                error.description = "[" + std::to_string(i) + "]: " + error.description;
                return std::unexpected(error);
            }
            values.push_back(std::move(*value));
        }
        return values;
    }
};

// Enumerations whose JSON form is a string: the enum provides `toString(E)` and
// `E##FromString`-style parsing through the two function pointers.
template <class E, std::string_view (*ToString)(E), std::optional<E> (*FromString)(std::string_view)>
struct StringEnumCoder {
    static Json encode(E value) { return std::string(ToString(value)); }
    static Decoded<E> decode(const Json& json) {
        if (!json.is_string()) {
            return decodingFailure(DecodingErrorKind::typeMismatch,
                                   std::string("expected string, found ") + std::string(typeName(json)));
        }
        const auto& text = json.get_ref<const std::string&>();
        if (auto value = FromString(text)) return *value;
        return decodingFailure(DecodingErrorKind::dataCorrupted, "unknown value \"" + text + "\"");
    }
};

// Enumerations whose JSON form is their raw number.
template <class E, class Raw, Raw (*ToRaw)(E), std::optional<E> (*FromRaw)(Raw)>
struct RawEnumCoder {
    static Json encode(E value) { return ToRaw(value); }
    static Decoded<E> decode(const Json& json) {
        auto raw = JsonCoder<Raw>::decode(json);
        if (!raw) return std::unexpected(raw.error());
        if (auto value = FromRaw(*raw)) return *value;
        return decodingFailure(DecodingErrorKind::dataCorrupted, "unknown raw value " + std::to_string(*raw));
    }
};

// ---- Dates -------------------------------------------------------------------------------------

// Decodes a date as a JSON number of seconds since the given epoch (0 for 1970,
// referenceDateOffsetSeconds for 2001). Non-finite or unrepresentable values are refused.
Decoded<Date> decodeDate(const Json& json, double epochOffsetSeconds);
// Encodes a date; the caller's encodeJsonText refuses the result when it is not finite.
Json encodeDate(Date date, double epochOffsetSeconds);

// ---- Objects -----------------------------------------------------------------------------------

// Reads fields of one JSON object with a sticky first error. After the first failure every
// further read returns a default value and leaves the error as it is.
class ObjectReader {
  public:
    explicit ObjectReader(const Json& json);

    bool ok() const { return !error_; }
    const std::optional<DecodingError>& error() const { return error_; }
    // The error as an unexpected value, for `return reader.failure();`.
    std::unexpected<DecodingError> failure() const { return std::unexpected(*error_); }

    // A required field: missing → keyNotFound, null → valueNotFound, wrong type or range → that error.
    template <JsonCodable T>
    T required(std::string_view key) {
        const Json* value = lookupRequired(key);
        return value ? decodeField<T>(*value, key) : T{};
    }

    // An optional field: missing or null → no value; present → must decode.
    template <JsonCodable T>
    std::optional<T> optional(std::string_view key) {
        const Json* value = lookup(key);
        if (!value || value->is_null()) return std::nullopt;
        T decoded = decodeField<T>(*value, key);
        if (!ok()) return std::nullopt;
        return decoded;
    }

    // An optional field with a default used when it is missing or null.
    template <JsonCodable T>
    T optional(std::string_view key, T fallback) {
        auto value = optional<T>(key);
        return value ? std::move(*value) : std::move(fallback);
    }

    // A field read through a custom decoder (dates, nested special forms).
    template <class T, class Decoder>
    std::optional<T> optionalWith(std::string_view key, Decoder&& decoder) {
        const Json* value = lookup(key);
        if (!value || value->is_null()) return std::nullopt;
        return adopt<T>(decoder(*value), key);
    }
    template <class T, class Decoder>
    T requiredWith(std::string_view key, Decoder&& decoder) {
        const Json* value = lookupRequired(key);
        if (!value) return T{};
        auto result = adopt<T>(decoder(*value), key);
        return result ? std::move(*result) : T{};
    }

    // Records a failure of the caller's own check (a cross-field rule, say).
    void fail(DecodingErrorKind kind, std::string_view key, std::string_view description);

  private:
    const Json* lookup(std::string_view key);
    // The value of a required key; records keyNotFound or valueNotFound and yields null otherwise.
    const Json* lookupRequired(std::string_view key);

    template <JsonCodable T>
    T decodeField(const Json& value, std::string_view key) {
        auto result = adopt<T>(JsonCoder<T>::decode(value), key);
        return result ? std::move(*result) : T{};
    }

    template <class T>
    std::optional<T> adopt(Decoded<T> result, std::string_view key) {
        if (!ok()) return std::nullopt;
        if (!result) {
            fail(result.error().kind, key, result.error().description);
            return std::nullopt;
        }
        return std::move(*result);
    }

    const Json* object_ = nullptr;
    std::optional<DecodingError> error_;
};

// Builds one JSON object; optional fields without a value are left out.
class ObjectWriter {
  public:
    template <JsonCodable T>
    ObjectWriter& field(std::string_view key, const T& value) {
        object_[std::string(key)] = JsonCoder<T>::encode(value);
        return *this;
    }
    template <JsonCodable T>
    ObjectWriter& field(std::string_view key, const std::optional<T>& value) {
        if (value) object_[std::string(key)] = JsonCoder<T>::encode(*value);
        return *this;
    }
    ObjectWriter& raw(std::string_view key, Json value) {
        object_[std::string(key)] = std::move(value);
        return *this;
    }
    Json take() { return std::move(object_); }

  private:
    Json object_ = Json::object();
};

// ---- Field tables ------------------------------------------------------------------------------

namespace detail {

template <class T>
struct OptionalValue {
    using type = void;
};
template <class T>
struct OptionalValue<std::optional<T>> {
    using type = T;
};

template <class Record, class Member>
void readField(ObjectReader& reader, const Field<Record, Member>& field, Record& record) {
    using Value = typename OptionalValue<Member>::type;
    if constexpr (std::is_void_v<Value>) {
        record.*field.member = reader.required<Member>(field.key);
    } else {
        record.*field.member = reader.optional<Value>(field.key);
    }
}

}  // namespace detail

// The coder of a record that lists its fields in a `fields()` table (see JsonFields.h).
// It goes through ObjectWriter and ObjectReader, so it keeps all of their rules.
template <FieldTableRecord T>
struct FieldTableCoder {
    static Json encode(const T& record) {
        ObjectWriter writer;
        std::apply([&](const auto&... fields) { (writer.field(fields.key, record.*fields.member), ...); }, T::fields());
        return writer.take();
    }
    static Decoded<T> decode(const Json& json) {
        ObjectReader reader(json);
        T record{};
        std::apply([&](const auto&... fields) { (detail::readField(reader, fields, record), ...); }, T::fields());
        if (!reader.ok()) return reader.failure();
        return record;
    }
};

// Defines the coder that ORVANE_DECLARE_JSON_CODER(Type) declared by handing both
// directions to an existing coder type: FieldTableCoder<Type>, a StringEnumCoder or a
// RawEnumCoder. Use inside namespace orvane::json in the record's .cpp file.
#define ORVANE_DEFINE_JSON_CODER(Type, ...)                                                \
    Json JsonCoder<Type>::encode(const Type& value) { return __VA_ARGS__::encode(value); } \
    Decoded<Type> JsonCoder<Type>::decode(const Json& json) { return __VA_ARGS__::decode(json); }

}  // namespace orvane::json
