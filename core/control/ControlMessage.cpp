#include "core/control/ControlMessage.h"

#include <fmt/format.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace {

using json::DecodingErrorKind;
using json::Json;

// Each payload type is its case name with the first letter capitalised; checked here so
// that a typo in the case table cannot ship.
constexpr bool typeNamesMatchCaseNames() {
    for (size_t i = 0; i < ControlMessage::caseCount; ++i) {
        const auto name = ControlMessage::caseNames[i];
        const auto type = ControlMessage::caseTypeNames[i];
        if (name.empty() || name.size() != type.size()) return false;
        if (name[0] < 'a' || name[0] > 'z' || type[0] != name[0] - 'a' + 'A') return false;
        if (name.substr(1) != type.substr(1)) return false;
    }
    return true;
}
static_assert(ControlMessage::caseCount == 52);
static_assert(typeNamesMatchCaseNames());

constexpr std::string_view wrongKeyCount = "Invalid number of keys found, expected one.";

template <size_t Index>
json::Decoded<ControlMessage> decodeCase(const Json& payload) {
    using Case = std::variant_alternative_t<Index, ControlMessage::Payload>;
    auto decoded = json::JsonCoder<Case>::decode(payload);
    if (!decoded) {
        return json::decodingFailure(
            decoded.error().kind, fmt::format("{}: {}", ControlMessage::caseNames[Index], decoded.error().description));
    }
    return ControlMessage(std::move(*decoded));
}

using CaseDecoder = json::Decoded<ControlMessage> (*)(const Json&);

template <size_t... Index>
constexpr std::array<CaseDecoder, sizeof...(Index)> makeCaseDecoders(std::index_sequence<Index...>) {
    return {&decodeCase<Index>...};
}

constexpr auto caseDecoders = makeCaseDecoders(std::make_index_sequence<ControlMessage::caseCount>());

}  // namespace

std::optional<size_t> ControlMessage::caseIndex(std::string_view name) {
    for (size_t i = 0; i < caseCount; ++i) {
        if (caseNames[i] == name) return i;
    }
    return std::nullopt;
}

std::expected<std::string, json::EncodingError> ControlMessage::encode() const {
    return json::encodeJsonText(json::JsonCoder<ControlMessage>::encode(*this));
}

std::expected<ControlMessage, json::DecodingError> ControlMessage::decode(std::string_view text) {
    return json::decodeText<ControlMessage>(text);
}

}  // namespace orvane

namespace orvane::json {

Json JsonCoder<ControlMessage>::encode(const ControlMessage& message) {
    Json payload = std::visit([](const auto& value) { return JsonCoder<std::decay_t<decltype(value)>>::encode(value); },
                              message.payload);
    Json object = Json::object();
    object[std::string(message.caseName())] = std::move(payload);
    return object;
}

// Members that are no case name are ignored; exactly one must be. Its value must be an
// object even for a case without payload.
Decoded<ControlMessage> JsonCoder<ControlMessage>::decode(const Json& json) {
    if (!json.is_object()) {
        return decodingFailure(DecodingErrorKind::typeMismatch,
                               fmt::format("expected object, found {}", typeName(json)));
    }
    std::optional<size_t> found;
    const Json* payload = nullptr;
    size_t caseMembers = 0;
    for (auto member = json.begin(); member != json.end(); ++member) {
        if (auto index = ControlMessage::caseIndex(member.key())) {
            ++caseMembers;
            found = index;
            payload = &member.value();
        }
    }
    if (caseMembers != 1) return decodingFailure(DecodingErrorKind::typeMismatch, std::string(wrongKeyCount));
    if (!payload->is_object()) {
        return decodingFailure(
            DecodingErrorKind::typeMismatch,
            fmt::format("{}: expected object, found {}", ControlMessage::caseNames[*found], typeName(*payload)));
    }
    return caseDecoders[*found](*payload);
}

}  // namespace orvane::json
