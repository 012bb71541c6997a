#include "core/bridge/KorvellBridgePairedDevice.h"

#include <cmath>

#include <fmt/format.h>

#include "core/common/JsonCoding.h"
#include "core/common/JsonCodingDetail.h"
#include "core/common/Utf8.h"

namespace orvane {

namespace {

using json::Json;

bool isValidText(const std::string& text) { return utf8::isValid(asBytes(text)); }

bool isStorable(const KorvellBridgePairedDevice& device) {
    return std::isfinite(device.boundAt) && std::isfinite(device.lastSeen) && isValidText(device.deviceID) &&
           isValidText(device.deviceName) && isValidText(device.secretBase64);
}

const std::string* stringField(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

std::optional<double> timeField(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    // A number beyond the double range parses as infinity; kept, it would
    // make every later save of the list fail.
    const double seconds = found->get<double>();
    if (!std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

std::optional<KorvellBridgePairedDevice> decodeDevice(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto* deviceID = stringField(object, "deviceID");
    const auto* deviceName = stringField(object, "deviceName");
    const auto* secretBase64 = stringField(object, "secretBase64");
    const auto boundAt = timeField(object, "boundAt");
    const auto lastSeen = timeField(object, "lastSeen");
    if (!deviceID || !deviceName || !secretBase64 || !boundAt || !lastSeen) return std::nullopt;
    return KorvellBridgePairedDevice{.deviceID = *deviceID,
                                     .deviceName = *deviceName,
                                     .secretBase64 = *secretBase64,
                                     .boundAt = *boundAt,
                                     .lastSeen = *lastSeen};
}

}  // namespace

std::string describe(const KorvellBridgePairedDevice& device) {
    return fmt::format("{{deviceID: \"{}\", deviceName: \"{}\", secretBase64: <secret>, boundAt: {}, lastSeen: {}}}",
                       device.deviceID, device.deviceName, device.boundAt, device.lastSeen);
}

std::optional<std::string> encodeKorvellDeviceList(const std::vector<KorvellBridgePairedDevice>& devices) {
    Json list = Json::array();
    for (const auto& device : devices) {
        if (!isStorable(device)) return std::nullopt;
        list.push_back(Json{{"deviceID", device.deviceID},
                            {"deviceName", device.deviceName},
                            {"secretBase64", device.secretBase64},
                            {"boundAt", device.boundAt},
                            {"lastSeen", device.lastSeen}});
    }
    auto text = json::encodeJsonText(list);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<std::vector<KorvellBridgePairedDevice>> decodeKorvellDeviceList(std::string_view text) {
    const auto parsed = json::parseJsonText(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<KorvellBridgePairedDevice> devices;
    devices.reserve(parsed->size());
    for (const auto& element : *parsed) {
        auto device = decodeDevice(element);
        if (!device) return std::nullopt;
        devices.push_back(std::move(*device));
    }
    return devices;
}

}  // namespace orvane
