#include "platform/desktop/DesktopSceneDevicesLoader.h"

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane::scene_devices {

namespace {

using json::Json;
using json::ObjectReader;

constexpr std::array<std::string_view, 3> elementKeys = {"main", "channel1", "channel2"};

std::unexpected<SceneError> failure(SceneErrorKind kind, std::string where, std::string detail) {
    return std::unexpected(SceneError{kind, std::move(where), std::move(detail)});
}

std::expected<void, SceneError> decodePointer(const Json& value, ScenePointer& pointer) {
    if (!value.is_object()) return failure(SceneErrorKind::invalidField, "pointer", "expected an object");
    ObjectReader reader(value);
    pointer.location = {reader.optional<double>("x", 0.0), reader.optional<double>("y", 0.0)};
    if (!reader.ok()) return failure(SceneErrorKind::invalidField, "pointer", reader.error()->description);
    auto cursor = value.find("cursor");
    if (cursor == value.end()) return {};
    if (cursor->is_null()) {
        pointer.cursor.reset();
        return {};
    }
    const auto shape = cursor->is_string() ? cursorShapeFromString(cursor->get_ref<const std::string&>())
                                           : std::optional<CursorShape>();
    if (!shape) return failure(SceneErrorKind::invalidValue, "pointer.cursor", "expected a cursor shape or null");
    pointer.cursor = builtInCursor(*shape);
    return {};
}

json::Decoded<SceneAudioElement> decodeElement(const Json& value) {
    ObjectReader reader(value);
    SceneAudioElement element{.muteSettable = reader.optional<bool>("muteSettable", true),
                              .volume = reader.optional<float>("volume"),
                              .volumeSettable = reader.optional<bool>("volumeSettable", true)};
    if (auto muted = reader.optional<bool>("mute")) element.mute = *muted ? 1u : 0u;
    if (!reader.ok()) return reader.failure();
    return element;
}

std::expected<SceneAudioDevice, SceneError> decodeDevice(const Json& value, const std::string& where) {
    ObjectReader reader(value);
    SceneAudioDevice device{.deviceID = reader.required<uint32_t>("id"),
                            .uid = reader.optional<std::string>("uid"),
                            .name = reader.optional<std::string>("name")};
    for (size_t i = 0; i < elementKeys.size(); ++i) {
        if (auto element = reader.optionalWith<SceneAudioElement>(elementKeys[i], decodeElement)) {
            device.elements[i] = *element;
        }
    }
    if (!reader.ok()) return failure(SceneErrorKind::invalidField, where, reader.error()->description);
    return device;
}

std::expected<void, SceneError> decodeAudio(const Json& value, SceneAudio& audio) {
    if (!value.is_object()) return failure(SceneErrorKind::invalidField, "audio", "expected an object");
    ObjectReader reader(value);
    audio.defaultOutputDeviceID = reader.optional<uint32_t>("defaultOutput", 0u);
    if (!reader.ok()) return failure(SceneErrorKind::invalidField, "audio", reader.error()->description);
    auto devices = value.find("devices");
    if (devices == value.end() || devices->is_null()) return {};
    if (!devices->is_array()) return failure(SceneErrorKind::invalidField, "audio.devices", "expected an array");
    if (devices->size() > maxAudioDevices) {
        return failure(SceneErrorKind::tooLarge, "audio.devices", fmt::format("more than {} entries", maxAudioDevices));
    }
    for (size_t i = 0; i < devices->size(); ++i) {
        auto device = decodeDevice((*devices)[i], fmt::format("audio.devices[{}]", i));
        if (!device) return std::unexpected(device.error());
        audio.devices.push_back(std::move(*device));
    }
    return {};
}

bool textFits(const std::optional<std::string>& text) { return !text || text->size() <= maxAudioTextBytes; }

}  // namespace

std::expected<void, SceneError> decode(const Json& root, DesktopScene& scene) {
    if (auto pointer = root.find("pointer"); pointer != root.end() && !pointer->is_null()) {
        if (auto decoded = decodePointer(*pointer, scene.pointer); !decoded) return decoded;
    }
    if (auto audio = root.find("audio"); audio != root.end() && !audio->is_null()) {
        if (auto decoded = decodeAudio(*audio, scene.audio); !decoded) return decoded;
    }
    return {};
}

std::expected<void, SceneError> validate(const DesktopScene& scene) {
    const Point location = scene.pointer.location;
    if (!std::isfinite(location.x) || !std::isfinite(location.y) ||
        std::fabs(location.x) > SceneLimits::maxCoordinate || std::fabs(location.y) > SceneLimits::maxCoordinate) {
        return failure(SceneErrorKind::invalidValue, "pointer", "location out of range");
    }
    const auto& audio = scene.audio;
    if (audio.devices.size() > maxAudioDevices) return failure(SceneErrorKind::tooLarge, "audio.devices", "too many");
    std::set<uint32_t> ids;
    for (size_t i = 0; i < audio.devices.size(); ++i) {
        const auto& device = audio.devices[i];
        const auto where = fmt::format("audio.devices[{}]", i);
        if (device.deviceID == 0) return failure(SceneErrorKind::invalidValue, where + ".id", "must be positive");
        if (!ids.insert(device.deviceID).second) {
            return failure(SceneErrorKind::duplicateID, where + ".id", std::to_string(device.deviceID));
        }
        if (!textFits(device.uid) || !textFits(device.name)) {
            return failure(SceneErrorKind::tooLarge, where, "uid or name too long");
        }
        for (size_t e = 0; e < device.elements.size(); ++e) {
            const auto& volume = device.elements[e].volume;
            if (volume && !(*volume >= 0 && *volume <= 1)) {
                return failure(SceneErrorKind::invalidValue, fmt::format("{}.{}.volume", where, elementKeys[e]),
                               "expected 0…1");
            }
        }
    }
    if (audio.defaultOutputDeviceID != 0 && !ids.contains(audio.defaultOutputDeviceID)) {
        return failure(SceneErrorKind::unknownReference, "audio.defaultOutput",
                       std::to_string(audio.defaultOutputDeviceID));
    }
    return {};
}

}  // namespace orvane::scene_devices
