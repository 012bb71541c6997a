#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/JsonCoding.h"
#include "core/control/StreamModel.h"

namespace orvane {

// How a stream is to be made: what is captured, at what size and rate, with which
// codecs and bitrates. It travels in `welcome`, `startStream` and `updateStreamConfig`,
// and a host session keeps one as its active configuration.
//
// `make` and the JSON decoder bring every field into range (see `make`); assigning a
// field directly stores the value as it is, so code that writes fields keeps its own
// values in range. Member defaults are the host's configuration before any client asks
// for one.
struct StreamConfig {
    CaptureMode mode = CaptureMode::virtualDisplay;
    int64_t width = 2420;
    int64_t height = 1668;
    double scaleFactor = 2.0;
    int64_t fps = 120;
    VideoCodecType codec = VideoCodecType::hevcMain10;
    AudioCodecType audioCodec = AudioCodecType::aacELD;
    int64_t targetBitrateKbps = 35000;
    int64_t maxBitrateKbps = 80000;
    bool enableCAS = true;
    bool enableAdaptiveFPS = true;
    std::optional<uint32_t> displayID{};
    std::optional<uint32_t> windowID{};
    std::optional<std::string> appBundleID{};
    QualityPreset preset = QualityPreset::ultraLowLatencyGame;
    double resolutionScale = 1.0;
    std::optional<bool> controlAEADEnabled{};

    // Limits that `make` enforces; each bound is included.
    static constexpr int64_t minWidth = 320, maxWidth = 7680;
    static constexpr int64_t minHeight = 240, maxHeight = 4320;
    static constexpr double minScaleFactor = 1.0, maxScaleFactor = 4.0, fallbackScaleFactor = 2.0;
    static constexpr int64_t minFps = 24, maxFps = 120;
    static constexpr int64_t minBitrateKbps = 500, maxAllowedBitrateKbps = 500000;
    static constexpr double minResolutionScale = 0.5, maxResolutionScale = 1.0;

    // The given fields brought into range; never fails:
    //  - width clamped to 320…7680, height to 240…4320, and inside those bounds rounded
    //    down to even (7679 → 7678, 241 → 240);
    //  - scaleFactor clamped to 1…4, a non-finite one becomes 2;
    //  - fps clamped to 24…120;
    //  - both bitrates clamped to 500…500000 kbps, then the maximum raised to the target;
    //  - resolutionScale clamped to 0.5…1, a non-finite one becomes 1;
    //  - everything else kept as given.
    [[nodiscard]] static StreamConfig make(StreamConfig fields);

    friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

namespace json {

// Every required field and resolutionScale are always written; the four optionals are
// left out when absent. Decoding requires mode through enableAdaptiveFPS and preset,
// reads a missing or null resolutionScale as 1.0, and normalises like StreamConfig::make.
ORVANE_DECLARE_JSON_CODER(StreamConfig);

}  // namespace json

}  // namespace orvane
