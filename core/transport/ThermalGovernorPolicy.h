#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

// How hot the client device reports itself, ordered by raw value.
enum class OVThermalPressure : uint8_t { nominal = 0, fair = 1, serious = 2, critical = 3 };

inline constexpr std::array<OVThermalPressure, 4> allOVThermalPressures = {
    OVThermalPressure::nominal, OVThermalPressure::fair, OVThermalPressure::serious, OVThermalPressure::critical};

// "nominal", "fair", "serious", "critical".
std::string_view label(OVThermalPressure pressure);
// 0 to 3; anything else gives nothing.
std::optional<OVThermalPressure> thermalPressureFromRawValue(int rawValue);

// The limits the client applies at one thermal level.
struct ThermalDerating {
    static const ThermalDerating none;  // the limits at `nominal`: nothing derated

    int fpsCap = 0;                           // frame-rate ceiling; 0 or less is none
    double bitrateScale = 1.0;                // factor on the bitrate
    bool disableCAS = false;                  // switch off the client's CAS effect
    bool disableLoupe = false;                // switch off the client's loupe
    double hudRefreshHz = 2.0;                // refresh rate of the client's HUD
    bool suspendDecorativeAnimation = false;  // stop decorative animations
    bool requestHostFPSClamp = false;         // ask the host to clamp its capture frame rate
    friend bool operator==(const ThermalDerating&, const ThermalDerating&) = default;
};
inline constexpr ThermalDerating ThermalDerating::none{};

// Maps a thermal level to its derating and applies one to a frame rate and a
// bitrate. The caller reports levels and applies the limits.
struct ThermalGovernorPolicy {
    static constexpr int minimumFPS = 24;
    static constexpr int minimumBitrateKbps = 500;

    // nominal: none; fair: HUD at 1 Hz, decorations off; serious: 45 fps,
    // 0.8 × bitrate, effects off, host clamp; critical: 30 fps, 0.6 ×, HUD at
    // 0.5 Hz.
    [[nodiscard]] static ThermalDerating derating(OVThermalPressure pressure);

    // min(cap, max(base, 24)), never below 24; no cap gives max(base, 24).
    [[nodiscard]] static int cappedFPS(int baseFPS, const ThermalDerating& derating);

    // max(base, 500) × the scale clamped into [0.1, 1.0] (NaN counts as 1.0),
    // rounded half away from zero, never below 500.
    [[nodiscard]] static int scaledBitrateKbps(int baseKbps, const ThermalDerating& derating);
};

// Raises the applied level at once and lowers it, straight to the reported
// level, only when the applied level has stood for the recovery hold, so a
// device hovering at a boundary does not flap. A plain value; times are
// seconds on one clock of the caller's choosing. A change at a time that is
// not finite is remembered as a change at an unknown time, which holds no
// later recovery back.
class ThermalGovernorStateMachine {
  public:
    // A negative or NaN hold is 0.
    ThermalGovernorStateMachine(OVThermalPressure initial, double recoveryHoldSeconds, double nowSeconds);

    // Returns the applied level after the report.
    OVThermalPressure update(OVThermalPressure raw, double nowSeconds);

    [[nodiscard]] OVThermalPressure applied() const { return applied_; }
    [[nodiscard]] OVThermalPressure raw() const { return raw_; }
    // On the caller's clock; minus infinity after a change at an unknown time.
    [[nodiscard]] std::chrono::duration<double> lastChangeTime() const {
        return std::chrono::duration<double>(lastChangeTime_);
    }
    [[nodiscard]] double recoveryHoldSeconds() const { return recoveryHoldSeconds_; }
    friend bool operator==(const ThermalGovernorStateMachine&, const ThermalGovernorStateMachine&) = default;

  private:
    void apply(OVThermalPressure level, double nowSeconds);

    OVThermalPressure applied_;
    OVThermalPressure raw_;
    double lastChangeTime_ = 0;
    double recoveryHoldSeconds_ = 0;
};

}  // namespace orvane
