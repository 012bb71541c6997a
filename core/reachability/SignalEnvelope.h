#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/JsonFields.h"

namespace orvane {

// One message of the hole-punching exchange on the signalling topic: a
// client's "punchRequest" or the host's "punchOffer". It only ever travels
// sealed (E2EESignalCrypto); the nonce names the attempt end to end and is
// the punch packet nonce and relay token as well.
struct SignalEnvelope {
    static constexpr std::string_view punchRequestType = "punchRequest";
    static constexpr std::string_view punchOfferType = "punchOffer";

    std::string type{};
    std::string sessionNonce{};  // base64 of 16 bytes
    std::string senderID{};
    std::string natType{};
    std::optional<std::string> publicIPv4{};
    uint16_t publicPort = 0;
    int64_t portStride = 0;
    std::optional<std::vector<std::string>> localIPv4s{};
    uint16_t localPort = 0;
    std::optional<std::string> relayEndpoint{};  // "host:port"
    int64_t timestampMs = 0;                     // sender's wall clock

    friend bool operator==(const SignalEnvelope&, const SignalEnvelope&) = default;

    static constexpr auto fields();
};

namespace json {
ORVANE_DECLARE_JSON_CODER(SignalEnvelope);
}  // namespace json

}  // namespace orvane
