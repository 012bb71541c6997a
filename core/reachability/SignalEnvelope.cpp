#include "core/reachability/SignalEnvelope.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto SignalEnvelope::fields() {
    return std::tuple{
        json::field("type", &SignalEnvelope::type),
        json::field("sessionNonce", &SignalEnvelope::sessionNonce),
        json::field("senderID", &SignalEnvelope::senderID),
        json::field("natType", &SignalEnvelope::natType),
        json::field("publicIPv4", &SignalEnvelope::publicIPv4),
        json::field("publicPort", &SignalEnvelope::publicPort),
        json::field("portStride", &SignalEnvelope::portStride),
        json::field("localIPv4s", &SignalEnvelope::localIPv4s),
        json::field("localPort", &SignalEnvelope::localPort),
        json::field("relayEndpoint", &SignalEnvelope::relayEndpoint),
        json::field("timestampMs", &SignalEnvelope::timestampMs),
    };
}

namespace json {
ORVANE_DEFINE_JSON_CODER(SignalEnvelope, FieldTableCoder<SignalEnvelope>)
}  // namespace json

}  // namespace orvane
