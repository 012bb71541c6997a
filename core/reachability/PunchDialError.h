#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/reachability/E2EERendezvousClient.h"
#include "platform/net/SocketError.h"

namespace orvane {

// Why a client's punch dial ended without a path: one of the dial's own
// failures (domain "OrvanePunch", codes -101 to -104, with the sentence the
// user sees), the socket's refused bind, the signalling service's refused
// publication, both passed on unchanged, or the caller's cancellation.
struct PunchDialError {
    static constexpr std::string_view domain = "OrvanePunch";
    enum class Kind { punch, socket, signal, cancelled };
    enum Code : int {
        stunFailed = -101,
        noOffer = -102,
        punchTimedOut = -103,
        packetUnbuildable = -104,
    };

    Kind kind = Kind::punch;
    int code = 0;  // for Kind::punch
    std::string description{};
    std::optional<SocketError> socketError{};
    std::optional<SignalError> signalError{};

    friend bool operator==(const PunchDialError&, const PunchDialError&) = default;

    static PunchDialError punch(Code code, std::string description) {
        return {.kind = Kind::punch, .code = code, .description = std::move(description)};
    }
    static PunchDialError socket(SocketError error) {
        return {.kind = Kind::socket, .code = error.code, .description = error.description, .socketError = error};
    }
    static PunchDialError signal(SignalError error) {
        return {.kind = Kind::signal,
                .code = error.httpStatus.value_or(0),
                .description = error.description,
                .signalError = error};
    }
    static PunchDialError cancelled() { return {.kind = Kind::cancelled, .description = "cancelled"}; }
};

inline const std::string& message(const PunchDialError& error) { return error.description; }

}  // namespace orvane
