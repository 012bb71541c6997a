#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/common/JsonCoding.h"

// A record whose JSON form is one member per field lists its fields in a table instead
// of a hand-written coder. The header declares the table and the coder; the record's
// .cpp file defines both, so that the table's tuple and the coder are compiled once:
//
//   struct Heartbeat {                                  // Heartbeat.h
//       uint64_t timestampUs = 0;
//       static constexpr auto fields();
//   };
//   namespace json { ORVANE_DECLARE_JSON_CODER(Heartbeat); }
//
//   constexpr auto Heartbeat::fields() {               // Heartbeat.cpp
//       return std::tuple{json::field("timestampUs", &Heartbeat::timestampUs)};
//   }
//   namespace json { ORVANE_DEFINE_JSON_CODER(Heartbeat, FieldTableCoder<Heartbeat>) }
//
// A member of type std::optional<T> is an optional field (left out when absent, read as
// absent when missing or null); every other member is required. FieldTableCoder lives in
// JsonCodingDetail.h.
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

template <class T>
concept FieldTableRecord = std::is_default_constructible_v<T> && requires {
    T::fields();
};

}  // namespace orvane::json
