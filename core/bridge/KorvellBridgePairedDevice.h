#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane {

// A companion controller app that has paired with this client, remembered
// across launches. Its identity is `deviceID`.
//
// Stored as a JSON object with exactly the five keys below, the times as
// JSON numbers of seconds since 1970:
//   {"deviceID":"C0FFEE","deviceName":"Pad","secretBase64":"…44 chars…",
//    "boundAt":1767225600,"lastSeen":1767225612.5}
struct KorvellBridgePairedDevice {
    std::string deviceID{};    // as the companion sent it when pairing
    std::string deviceName{};  // shown to the owner
    // Base64 of the 32-byte pairing secret shared with this companion. The
    // owner gets it with the record; describe() never shows it.
    std::string secretBase64{};
    double boundAt = 0;   // seconds since 1970
    double lastSeen = 0;  // seconds since 1970; advanced on every accepted request or packet

    const std::string& id() const { return deviceID; }

    friend bool operator==(const KorvellBridgePairedDevice&, const KorvellBridgePairedDevice&) = default;
};

// For logs and test messages: every field but the secret, which is shown as
// "<secret>" (its length too could narrow it down).
std::string describe(const KorvellBridgePairedDevice& device);

// The stored form of a list: a JSON array of records, compact. Nothing when a
// time is not finite (JSON has no such number) or a text is not valid UTF-8;
// the caller then keeps what was stored before.
std::optional<std::string> encodeKorvellDeviceList(const std::vector<KorvellBridgePairedDevice>& devices);

// The whole list or nothing: nothing when the text is not JSON, not an
// array, or any element is not an object with all five keys of the right
// types. Any JSON number is a valid time unless it lies beyond the double
// range; keys beyond the five are ignored.
std::optional<std::vector<KorvellBridgePairedDevice>> decodeKorvellDeviceList(std::string_view text);

}  // namespace orvane
