#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/JsonCoding.h"

namespace orvane {

// Lifecycle of the isolated seat (the guest Mac). In JSON: the case name.
enum class IsolatedSeatState {
    unsupported,
    notInstalled,
    downloadingIPSW,
    installing,
    stopped,
    starting,
    running,
    suspending,
    suspended,
    error,
};

std::string_view toString(IsolatedSeatState state);
// Exact case names only: no case folding, no trimming.
std::optional<IsolatedSeatState> isolatedSeatStateFromString(std::string_view text);
// The caption user interfaces show.
std::string_view displayName(IsolatedSeatState state);
// True exactly for `stopped` through `suspended`.
bool isInstalled(IsolatedSeatState state);

// A client's command to the isolated seat. In JSON: the case name.
enum class IsolatedSeatAction {
    setupAndInstall,
    start,
    suspend,
    stop,
    togglePreviewWindow,
    clearIPSWCache,
};

std::string_view toString(IsolatedSeatAction action);
std::optional<IsolatedSeatAction> isolatedSeatActionFromString(std::string_view text);

// What the seat manager reports about the isolated seat. It passes a status on
// only when it differs from the last one by this record's equality.
struct IsolatedSeatStatus {
    IsolatedSeatState state = IsolatedSeatState::notInstalled;
    double progress = 0;  // of the current download or installation, 0 to 1
    std::string statusMessage;
    int64_t cpuCount = 0;
    int64_t memoryGB = 0;
    int64_t diskGB = 0;
    bool guestAgentConnected = false;
    bool isPreviewWindowVisible = false;
    std::vector<std::string> sharedFolderNames;
    bool ipswCached = false;  // the macOS restore image is downloaded
    int64_t ipswDownloadedMB = 0;
    int64_t ipswTotalMB = 0;
    int64_t guestDisplayWidthPx = 0;
    int64_t guestDisplayHeightPx = 0;

    IsolatedSeatStatus() = default;
    // Stores the values as given, except `progress`, which goes through normalizedProgress.
    IsolatedSeatStatus(IsolatedSeatState state, double progress, std::string statusMessage, int64_t cpuCount,
                       int64_t memoryGB, int64_t diskGB, bool guestAgentConnected, bool isPreviewWindowVisible,
                       std::vector<std::string> sharedFolderNames, bool ipswCached, int64_t ipswDownloadedMB,
                       int64_t ipswTotalMB, int64_t guestDisplayWidthPx, int64_t guestDisplayHeightPx);

    // A non-finite progress becomes 0; otherwise it is capped at 1 and raised to 0.
    static double normalizedProgress(double progress);

    friend bool operator==(const IsolatedSeatStatus&, const IsolatedSeatStatus&) = default;
};

}  // namespace orvane

namespace orvane::json {

ORVANE_DECLARE_JSON_CODER(IsolatedSeatState);
ORVANE_DECLARE_JSON_CODER(IsolatedSeatAction);

// Every one of the fourteen keys is required; the decoder normalises `progress`
// as the constructor does.
ORVANE_DECLARE_JSON_CODER(IsolatedSeatStatus);

}  // namespace orvane::json
