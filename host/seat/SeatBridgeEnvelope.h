#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/common/Bytes.h"
#include "core/common/JsonCoding.h"
#include "core/control/ControlMessage.h"

namespace orvane {

// One message of the seat bridge, the private channel between the host and
// the agent inside the isolated seat's guest machine. Its JSON form is an
// object with exactly one key, the case name, whose value is an object of
// the case's fields ("_0" for an unlabelled one):
//
//   {"auth":{"token":"…","guestHostName":"guest","accessibilityGranted":true}}
//   {"authResult":{"accepted":false,"reason":"Invalid token"}}
//   {"inputEvent":{"_0":"AT8AAAA/AAAA"}}   (only read; the writer sends raw frames)
//   {"controlRequest":{"requestID":"…","message":{"requestWindowList":{}}}}
//   {"ping":{}}
//
// Decoding ignores top-level keys that are no case name and requires exactly
// one that is ("Invalid number of keys found, expected one." otherwise); the
// case's value must be an object; inner keys it does not know are ignored.
struct SeatBridgeEnvelope {
    // Guest to host, first on every connection.
    struct Auth {
        std::string token{};
        std::string guestHostName{};
        bool accessibilityGranted = false;
        friend bool operator==(const Auth&, const Auth&) = default;
    };
    // Host to guest: accepted without a reason, or refused with one.
    struct AuthResult {
        bool accepted = false;
        std::optional<std::string> reason{};
        friend bool operator==(const AuthResult&, const AuthResult&) = default;
    };
    // Host to guest: one client input event as InputEvent::serialize() bytes.
    struct InputEvent {
        Bytes bytes{};
        friend bool operator==(const InputEvent&, const InputEvent&) = default;
    };
    struct ReleaseAllInputs {
        friend bool operator==(const ReleaseAllInputs&, const ReleaseAllInputs&) = default;
    };
    // Host to guest: a client request the guest answers.
    struct ControlRequest {
        std::string requestID;
        ControlMessage message;
        friend bool operator==(const ControlRequest&, const ControlRequest&) = default;
    };
    // Guest to host: the answer, under the request's ID.
    struct ControlResponse {
        std::string requestID;
        ControlMessage message;
        friend bool operator==(const ControlResponse&, const ControlResponse&) = default;
    };
    // Either way: a control message without a request.
    struct PushControl {
        ControlMessage message;
        friend bool operator==(const PushControl&, const PushControl&) = default;
    };
    struct Ping {
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    struct Pong {
        friend bool operator==(const Pong&, const Pong&) = default;
    };

    using Payload = std::variant<Auth, AuthResult, InputEvent, ReleaseAllInputs, ControlRequest, ControlResponse,
                                 PushControl, Ping, Pong>;
    static constexpr std::array<std::string_view, std::variant_size_v<Payload>> caseNames{
        "auth",        "authResult", "inputEvent", "releaseAllInputs", "controlRequest", "controlResponse",
        "pushControl", "ping",       "pong"};

    Payload payload;

    std::string_view caseName() const { return caseNames[payload.index()]; }
    template <class Case>
    const Case* get() const {
        return std::get_if<Case>(&payload);
    }

    // Compact JSON text; fails only on a non-finite number inside a message.
    std::expected<std::string, json::EncodingError> encode() const;
    static std::expected<SeatBridgeEnvelope, json::DecodingError> decode(std::string_view text);

    friend bool operator==(const SeatBridgeEnvelope&, const SeatBridgeEnvelope&) = default;
};

}  // namespace orvane
