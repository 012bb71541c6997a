#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/JsonCoding.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// The rail state as the sibling apps of the same user share it: one JSON file
// rewritten whole at every change, announced by a notification naming the
// writer. Ids mean the same window in every process ("wid:<number>" or
// "pid:<pid>:main"). Every key but "lastSelectedID" is required, and that one
// is left out when there is no selection; unknown keys are ignored.
//
// The file is written by other processes, so reading it is bounded: a list of
// more than maxIDsPerList ids, or an id longer than maxIDBytes, makes the whole
// payload unreadable, as does a non-finite time or an integer outside its type.
//
// Times are the file's: seconds of uptime as a double, the unit in the field's
// name. The rail state works on MonotonicTime and converts only where it
// exports or applies a payload (uptimeSeconds, updatedAt, lastStepAt).
struct OVSharedEcosystemWindowRailPayload {
    static constexpr int64_t currentVersion = 1;
    static constexpr std::string_view stateFileName = "window_rail_state.json";
    static constexpr std::string_view notificationName = "com.quenlyworks.ecosystem.windowRailDidUpdate";
    static constexpr std::string_view senderPIDKey = "senderPID";
    static constexpr size_t maxIDsPerList = 4096;
    static constexpr size_t maxIDBytes = 4096;
    static constexpr size_t maxFileBytes = 1024 * 1024;

    int64_t version = currentVersion;
    int32_t senderPID = 0;
    double updatedAtUptimeSeconds = 0;  // key "updatedAtUptime"
    std::vector<std::string> mruIDs{};
    std::vector<std::string> lockedRailIDs{};
    int64_t cursorIndex = 0;
    double lastStepTimeSeconds = 0;  // key "lastStepTime"; 0 when unlocked
    bool isLocked = false;
    std::optional<std::string> lastSelectedID{};

    // A point on the rail's time line in the file's unit.
    [[nodiscard]] static double uptimeSeconds(MonotonicTime time);
    // The file's seconds on the rail's time line, to the nearest nanosecond.
    // Anything a sibling wrote converts without overflow: a value beyond
    // about 127 years either side of boot saturates there, and NaN counts as
    // the far past: never a stamp worth adopting nor a step that still holds.
    [[nodiscard]] static MonotonicTime uptimeTime(double seconds);
    [[nodiscard]] MonotonicTime updatedAt() const { return uptimeTime(updatedAtUptimeSeconds); }
    [[nodiscard]] MonotonicTime lastStepAt() const { return uptimeTime(lastStepTimeSeconds); }

    // The file's text; none when a time is not finite.
    [[nodiscard]] std::optional<std::string> encodedText() const;
    // The payload in a file's text; none for anything unreadable.
    [[nodiscard]] static std::optional<OVSharedEcosystemWindowRailPayload> decodedText(std::string_view text);

    friend bool operator==(const OVSharedEcosystemWindowRailPayload&,
                           const OVSharedEcosystemWindowRailPayload&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(OVSharedEcosystemWindowRailPayload);
}  // namespace json

}  // namespace orvane
