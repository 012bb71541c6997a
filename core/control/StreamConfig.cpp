#include "core/control/StreamConfig.h"

#include <algorithm>
#include <cmath>

#include "core/common/JsonCodingDetail.h"

namespace orvane {

namespace {

// Bounds are handled before evenness so that the extremes stay exact: 7680 and 320
// are even already, and 7679 rounds down to 7678 rather than up past the ceiling.
int64_t evenWithin(int64_t value, int64_t low, int64_t high) {
    if (value >= high) return high;
    if (value <= low) return low;
    return value & ~int64_t{1};
}

double finiteWithin(double value, double low, double high, double fallback) {
    if (!std::isfinite(value)) return fallback;
    return std::max(std::min(value, high), low);
}

}  // namespace

StreamConfig StreamConfig::make(StreamConfig fields) {
    StreamConfig config = std::move(fields);
    config.width = evenWithin(config.width, minWidth, maxWidth);
    config.height = evenWithin(config.height, minHeight, maxHeight);
    config.scaleFactor = finiteWithin(config.scaleFactor, minScaleFactor, maxScaleFactor, fallbackScaleFactor);
    config.fps = std::clamp(config.fps, minFps, maxFps);
    config.targetBitrateKbps = std::clamp(config.targetBitrateKbps, minBitrateKbps, maxAllowedBitrateKbps);
    config.maxBitrateKbps = std::clamp(config.maxBitrateKbps, minBitrateKbps, maxAllowedBitrateKbps);
    config.maxBitrateKbps = std::max(config.maxBitrateKbps, config.targetBitrateKbps);
    config.resolutionScale = finiteWithin(config.resolutionScale, minResolutionScale, maxResolutionScale, 1.0);
    return config;
}

namespace json {

Json JsonCoder<StreamConfig>::encode(const StreamConfig& c) {
    return ObjectWriter()
        .field("mode", c.mode)
        .field("width", c.width)
        .field("height", c.height)
        .field("scaleFactor", c.scaleFactor)
        .field("fps", c.fps)
        .field("codec", c.codec)
        .field("audioCodec", c.audioCodec)
        .field("targetBitrateKbps", c.targetBitrateKbps)
        .field("maxBitrateKbps", c.maxBitrateKbps)
        .field("enableCAS", c.enableCAS)
        .field("enableAdaptiveFPS", c.enableAdaptiveFPS)
        .field("displayID", c.displayID)
        .field("windowID", c.windowID)
        .field("appBundleID", c.appBundleID)
        .field("preset", c.preset)
        .field("resolutionScale", c.resolutionScale)
        .field("controlAEADEnabled", c.controlAEADEnabled)
        .take();
}

Decoded<StreamConfig> JsonCoder<StreamConfig>::decode(const Json& json) {
    ObjectReader r(json);
    StreamConfig fields{
        .mode = r.required<CaptureMode>("mode"),
        .width = r.required<int64_t>("width"),
        .height = r.required<int64_t>("height"),
        .scaleFactor = r.required<double>("scaleFactor"),
        .fps = r.required<int64_t>("fps"),
        .codec = r.required<VideoCodecType>("codec"),
        .audioCodec = r.required<AudioCodecType>("audioCodec"),
        .targetBitrateKbps = r.required<int64_t>("targetBitrateKbps"),
        .maxBitrateKbps = r.required<int64_t>("maxBitrateKbps"),
        .enableCAS = r.required<bool>("enableCAS"),
        .enableAdaptiveFPS = r.required<bool>("enableAdaptiveFPS"),
        .displayID = r.optional<uint32_t>("displayID"),
        .windowID = r.optional<uint32_t>("windowID"),
        .appBundleID = r.optional<std::string>("appBundleID"),
        .preset = r.required<QualityPreset>("preset"),
        .resolutionScale = r.optional<double>("resolutionScale", 1.0),
        .controlAEADEnabled = r.optional<bool>("controlAEADEnabled"),
    };
    if (!r.ok()) return r.failure();
    return StreamConfig::make(std::move(fields));
}

}  // namespace json

}  // namespace orvane
