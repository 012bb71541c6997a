#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/control/NetworkPathKind.h"
#include "core/control/StreamModel.h"

namespace orvane {

// The live telemetry of one session, as the dashboard shows it. A plain
// value, compared field by field; built on demand by the session.
struct HostSessionSnapshot {
    bool isAuthenticated = false;
    bool isStreaming = false;
    std::optional<std::string> clientDeviceName{};
    NetworkPathKind activePath = NetworkPathKind::lan;
    double captureFPS = 0;
    double encodeMs = 0;
    int64_t bitrateKbps = 0;  // the encoder's target
    int64_t sentKbps = 0;     // what went on the wire in the last second
    double clientRttMs = 0;
    double clientLossPct = 0;  // percent, not a fraction
    double clientDecodeMs = 0;
    double clientPresentedFPS = 0;
    int64_t activeWidth = 0;   // pixels
    int64_t activeHeight = 0;  // pixels
    VideoCodecType activeCodec = VideoCodecType::hevcMain10;
    CaptureMode activeMode = CaptureMode::virtualDisplay;
    AudioCodecType audioCodec = AudioCodecType::aacELD;

    friend bool operator==(const HostSessionSnapshot&, const HostSessionSnapshot&) = default;

    // What the dashboard shows when no session is active: nothing
    // authenticated or streaming, every figure 0, default path and codecs.
    static HostSessionSnapshot idle() { return {}; }
};

}  // namespace orvane
