#include "host/seat/SeatBridgeEnvelope.h"

#include <fmt/format.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace {

using json::DecodingErrorKind;
using json::Json;
using json::ObjectReader;
using Envelope = SeatBridgeEnvelope;

constexpr std::string_view wrongKeyCount = "Invalid number of keys found, expected one.";

Json encodePayload(const Envelope::Auth& value) {
    return Json{{"token", value.token},
                {"guestHostName", value.guestHostName},
                {"accessibilityGranted", value.accessibilityGranted}};
}
Json encodePayload(const Envelope::AuthResult& value) {
    Json object{{"accepted", value.accepted}};
    if (value.reason) object["reason"] = *value.reason;
    return object;
}
Json encodePayload(const Envelope::InputEvent& value) { return Json{{"_0", json::encode(value.bytes)}}; }
Json encodePayload(const Envelope::ControlRequest& value) {
    return Json{{"requestID", value.requestID}, {"message", json::encode(value.message)}};
}
Json encodePayload(const Envelope::ControlResponse& value) {
    return Json{{"requestID", value.requestID}, {"message", json::encode(value.message)}};
}
Json encodePayload(const Envelope::PushControl& value) { return Json{{"_0", json::encode(value.message)}}; }
template <class Empty>
Json encodePayload(const Empty&) {
    return Json::object();
}

// A control message inside an envelope; ControlMessage has no empty value,
// so a failed read yields nothing and the reader holds the error.
std::optional<ControlMessage> readMessage(ObjectReader& reader, std::string_view key) {
    return reader.requiredWith<std::optional<ControlMessage>>(
        key, [](const Json& value) -> json::Decoded<std::optional<ControlMessage>> {
            auto message = json::decode<ControlMessage>(value);
            if (!message) return std::unexpected(message.error());
            return std::optional<ControlMessage>(std::move(*message));
        });
}

json::Decoded<Envelope> decodePayload(size_t index, const Json& inner) {
    ObjectReader reader(inner);
    std::optional<Envelope> decoded;
    switch (index) {
        case 0: {
            Envelope::Auth auth{.token = reader.required<std::string>("token"),
                                .guestHostName = reader.required<std::string>("guestHostName"),
                                .accessibilityGranted = reader.required<bool>("accessibilityGranted")};
            decoded = Envelope{auth};
            break;
        }
        case 1:
            decoded = Envelope{Envelope::AuthResult{.accepted = reader.required<bool>("accepted"),
                                                    .reason = reader.optional<std::string>("reason")}};
            break;
        case 2: decoded = Envelope{Envelope::InputEvent{reader.required<Bytes>("_0")}}; break;
        case 3: decoded = Envelope{Envelope::ReleaseAllInputs{}}; break;
        case 4:
        case 5: {
            auto requestID = reader.required<std::string>("requestID");
            auto message = readMessage(reader, "message");
            if (!reader.ok()) break;
            if (index == 4) {
                decoded = Envelope{Envelope::ControlRequest{std::move(requestID), std::move(*message)}};
            } else {
                decoded = Envelope{Envelope::ControlResponse{std::move(requestID), std::move(*message)}};
            }
            break;
        }
        case 6: {
            auto message = readMessage(reader, "_0");
            if (reader.ok()) decoded = Envelope{Envelope::PushControl{std::move(*message)}};
            break;
        }
        case 7: decoded = Envelope{Envelope::Ping{}}; break;
        default: decoded = Envelope{Envelope::Pong{}}; break;
    }
    if (!reader.ok()) {
        auto error = *reader.error();
        error.description = fmt::format("{}: {}", Envelope::caseNames[index], error.description);
        return std::unexpected(error);
    }
    return std::move(*decoded);
}

std::optional<size_t> caseIndex(std::string_view name) {
    for (size_t i = 0; i < Envelope::caseNames.size(); ++i) {
        if (Envelope::caseNames[i] == name) return i;
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::string, json::EncodingError> SeatBridgeEnvelope::encode() const {
    Json object = Json::object();
    object[std::string(caseName())] = std::visit([](const auto& value) { return encodePayload(value); }, payload);
    return json::encodeJsonText(object);
}

std::expected<SeatBridgeEnvelope, json::DecodingError> SeatBridgeEnvelope::decode(std::string_view text) {
    auto parsed = json::parseJsonText(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_object()) {
        return json::decodingFailure(DecodingErrorKind::typeMismatch,
                                     fmt::format("expected object, found {}", json::typeName(*parsed)));
    }
    std::optional<size_t> found;
    const Json* inner = nullptr;
    size_t caseMembers = 0;
    for (auto member = parsed->begin(); member != parsed->end(); ++member) {
        if (auto index = caseIndex(member.key())) {
            ++caseMembers;
            found = index;
            inner = &member.value();
        }
    }
    if (caseMembers != 1) return json::decodingFailure(DecodingErrorKind::typeMismatch, std::string(wrongKeyCount));
    if (!inner->is_object()) {
        return json::decodingFailure(
            DecodingErrorKind::typeMismatch,
            fmt::format("{}: expected object, found {}", caseNames[*found], json::typeName(*inner)));
    }
    return decodePayload(*found, *inner);
}

}  // namespace orvane
