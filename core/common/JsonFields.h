#pragma once

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/common/JsonCoding.h"

// A coder for plain records whose JSON form is one member per field, declared as a
// table instead of a hand-written JsonCoder:
//
//   struct Heartbeat {
//       uint64_t timestampUs = 0;
//       static constexpr auto fields() { return std::tuple{json::field("timestampUs", &Heartbeat::timestampUs)}; }
//   };
//
// A member of type std::optional<T> is an optional field (left out when absent, read as
// absent when missing or null); every other member is required. The coder goes through
// ObjectWriter and ObjectReader, so it keeps all of their rules.
namespace orvane::json {

template <class Record, class Member>
struct Field {
    std::string_view key;
    Member Record::*member;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
    return {key, member};
}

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

template <class T>
concept FieldTableRecord = std::is_default_constructible_v<T> && requires {
    T::fields();
};

template <FieldTableRecord T>
struct JsonCoder<T> {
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

}  // namespace orvane::json
