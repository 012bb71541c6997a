#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/common/JsonCoding.h"
#include "core/control/ControlMessageCases.h"

namespace orvane {

namespace detail {
template <class First, class... Cases>
struct ControlPayloadVariant {
    using type = std::variant<Cases...>;
};
}  // namespace detail

// One message of the control channel, host to client or client to host: exactly one
// case with its payload (the structs of ControlMessageCases.h). Its JSON text is the
// only serialised form a message has and is the same on every transport (TCP frames,
// USB control frames, reliable UDP messages, the seat bridge):
//
//   {"heartbeat":{"timestampUs":1000}}      labelled fields by name
//   {"displayList":{"_0":[...]}}            one unlabelled value under "_0"
//   {"pauseStream":{}}                      no payload
//
// Encoding fails only on a non-finite floating-point value anywhere in the payload.
// Decoding ignores top-level members that are not case names, requires exactly one that
// is (else typeMismatch "Invalid number of keys found, expected one."), requires its
// value to be an object, then decodes the payload by the JSON layer's rules. A failure's
// description names the case and the field that failed.
struct ControlMessage {
#define ORVANE_CONTROL_MESSAGE_ALIAS(Type, name) using Type = msg::Type;
    ORVANE_CONTROL_MESSAGE_CASES(ORVANE_CONTROL_MESSAGE_ALIAS)
#undef ORVANE_CONTROL_MESSAGE_ALIAS

#define ORVANE_CONTROL_MESSAGE_TYPE(Type, name) , msg::Type
#define ORVANE_CONTROL_MESSAGE_NAME(Type, name) #name,
#define ORVANE_CONTROL_MESSAGE_TYPE_NAME(Type, name) #Type,
    using Payload = detail::ControlPayloadVariant<void ORVANE_CONTROL_MESSAGE_CASES(ORVANE_CONTROL_MESSAGE_TYPE)>::type;
    static constexpr size_t caseCount = std::variant_size_v<Payload>;
    // The JSON case names, indexed like Payload's alternatives (the declaration order).
    static constexpr std::array<std::string_view, caseCount> caseNames{
        ORVANE_CONTROL_MESSAGE_CASES(ORVANE_CONTROL_MESSAGE_NAME)};
    // The payload type names; each is its case name capitalised (checked at compile time).
    static constexpr std::array<std::string_view, caseCount> caseTypeNames{
        ORVANE_CONTROL_MESSAGE_CASES(ORVANE_CONTROL_MESSAGE_TYPE_NAME)};
#undef ORVANE_CONTROL_MESSAGE_TYPE
#undef ORVANE_CONTROL_MESSAGE_NAME
#undef ORVANE_CONTROL_MESSAGE_TYPE_NAME

    template <class Case>
    static constexpr bool isCase = []<size_t... I>(std::index_sequence<I...>) {
        return (std::is_same_v<Case, std::variant_alternative_t<I, Payload>> || ...);
    }
    (std::make_index_sequence<caseCount>());

    Payload payload;

    // A message is built from any one case: `ControlMessage message = ControlMessage::Heartbeat{1000};`
    // clang-format off
    template <class Case>
        requires isCase<std::remove_cvref_t<Case>>
    ControlMessage(Case&& value) : payload(std::forward<Case>(value)) {}
    // clang-format on

    size_t caseIndex() const { return payload.index(); }
    std::string_view caseName() const { return caseNames[payload.index()]; }
    // The index of a JSON case name; no value for a name that is no case.
    static std::optional<size_t> caseIndex(std::string_view name);

    // The payload when the message is that case, else nullptr.
    template <class Case>
    const Case* get() const {
        return std::get_if<Case>(&payload);
    }

    // Compact JSON text. Fails only when a floating-point value in the payload is not finite.
    std::expected<std::string, json::EncodingError> encode() const;
    // Reads one message from JSON text; every failure is a json::DecodingError.
    static std::expected<ControlMessage, json::DecodingError> decode(std::string_view text);

    friend bool operator==(const ControlMessage&, const ControlMessage&) = default;
};

}  // namespace orvane

namespace orvane::json {

// The message as a JSON value, for carriers that embed it in a larger document. A tree
// handed to decode must come from parseJsonText (or be as shallow): the menu-tree decoder
// recurses once per level and relies on that parser's nesting cap.
ORVANE_DECLARE_JSON_CODER(ControlMessage);

}  // namespace orvane::json
