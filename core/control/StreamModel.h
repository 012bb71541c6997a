#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/common/JsonCoding.h"

// The vocabulary both ends use to describe a stream: codecs, capture mode, client
// device class and quality preset.
//
// Numeric enumerations (the two codecs) carry their raw number on every wire: in the
// codec byte of the media headers and as a JSON number in control messages. Note the
// different origins: video codecs count from 1, audio codecs from 0 (0 = no audio).
// String enumerations travel as their case names. Each `displayName` is the caption a
// user interface shows for the case.
namespace orvane {

// ---- VideoCodecType ----------------------------------------------------------------------------

enum class VideoCodecType : uint8_t {
    hevcMain42210 = 1,
    hevcMain10 = 2,
    hevcMain = 3,
    h264High = 4,
};

inline constexpr std::array<VideoCodecType, 4> allVideoCodecTypes = {
    VideoCodecType::hevcMain42210, VideoCodecType::hevcMain10, VideoCodecType::hevcMain, VideoCodecType::h264High};

inline constexpr uint8_t rawValue(VideoCodecType codec) { return static_cast<uint8_t>(codec); }
// 0 and 5…255 name no codec.
std::optional<VideoCodecType> videoCodecTypeFromRaw(uint8_t raw);
std::string_view displayName(VideoCodecType codec);

// ---- AudioCodecType ----------------------------------------------------------------------------

enum class AudioCodecType : uint8_t {
    none = 0,  // the stream carries no audio
    aacELD = 1,
    lpcm16 = 2,
    lpcm24 = 3,
};

inline constexpr std::array<AudioCodecType, 4> allAudioCodecTypes = {AudioCodecType::none, AudioCodecType::aacELD,
                                                                     AudioCodecType::lpcm16, AudioCodecType::lpcm24};

inline constexpr uint8_t rawValue(AudioCodecType codec) { return static_cast<uint8_t>(codec); }
// 4…255 name no codec.
std::optional<AudioCodecType> audioCodecTypeFromRaw(uint8_t raw);
std::string_view displayName(AudioCodecType codec);

// ---- CaptureMode -------------------------------------------------------------------------------

enum class CaptureMode : uint8_t {
    virtualMirror,    // a client-sized virtual display becomes the screen, Mac displays mirrored onto it
    isolatedSeat,     // the isolated guest seat
    virtualDisplay,   // a virtual display extending the desktop
    appStage,         // one application fitted to the client's screen
    singleWindow,     // one window, left where it is
    physicalDisplay,  // a physical display as it is
    trackpadOnly,     // no picture: the client is a trackpad
};

inline constexpr std::array<CaptureMode, 7> allCaptureModes = {
    CaptureMode::virtualMirror, CaptureMode::isolatedSeat,    CaptureMode::virtualDisplay, CaptureMode::appStage,
    CaptureMode::singleWindow,  CaptureMode::physicalDisplay, CaptureMode::trackpadOnly};

// The modes a user interface offers first, in this order.
inline constexpr std::array<CaptureMode, 3> primaryCaptureModes = {
    CaptureMode::virtualMirror, CaptureMode::physicalDisplay, CaptureMode::virtualDisplay};

// The raw value is the case name; parsing is exact (case-sensitive, no trimming).
std::string_view toString(CaptureMode mode);
std::optional<CaptureMode> captureModeFromString(std::string_view raw);
std::string_view displayName(CaptureMode mode);

// ---- ClientDeviceClass -------------------------------------------------------------------------

enum class ClientDeviceClass : uint8_t { iPad, iPhone, mac };

std::string_view toString(ClientDeviceClass deviceClass);
std::optional<ClientDeviceClass> clientDeviceClassFromString(std::string_view raw);

// ---- QualityPreset -----------------------------------------------------------------------------

enum class QualityPreset : uint8_t {
    ultraLowLatencyGame,
    productivitySharpText,
    cinemaHDR,
    cellularDataSaver,
    custom,
};

inline constexpr std::array<QualityPreset, 5> allQualityPresets = {
    QualityPreset::ultraLowLatencyGame, QualityPreset::productivitySharpText, QualityPreset::cinemaHDR,
    QualityPreset::cellularDataSaver, QualityPreset::custom};

std::string_view toString(QualityPreset preset);
std::optional<QualityPreset> qualityPresetFromString(std::string_view raw);
std::string_view displayName(QualityPreset preset);

// ---- JSON forms --------------------------------------------------------------------------------

namespace json {

// Codecs as their raw numbers, the other three as their case names.
ORVANE_DECLARE_JSON_CODER(VideoCodecType);
ORVANE_DECLARE_JSON_CODER(AudioCodecType);
ORVANE_DECLARE_JSON_CODER(CaptureMode);
ORVANE_DECLARE_JSON_CODER(ClientDeviceClass);
ORVANE_DECLARE_JSON_CODER(QualityPreset);

}  // namespace json

}  // namespace orvane
