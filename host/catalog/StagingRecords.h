#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/catalog/CatalogFiles.h"
#include "platform/desktop/Geometry.h"

namespace orvane {

// One window a restore gives back.
struct RestorePlanEntry {
    uint32_t windowID = 0;
    Rect frame{};                  // the frame from before the move
    std::optional<Rect> placed{};  // where the host's last change left it
    std::optional<int32_t> pid{};
    std::optional<std::string> bundleID{};
    bool spawned = false;
    friend bool operator==(const RestorePlanEntry&, const RestorePlanEntry&) = default;
};

// What the catalog remembers of the windows the host moved, pure: per window
// its frame from before the first move, the frame the last move left, its
// owner's pid and bundle ID and whether the catalog had it created for the
// stage (spawned); per bundle ID the spawned windows already given back
// (parked, oldest first), kept for reuse. The per-window records of a window
// come and go together. Not thread-safe: the catalog holds its lock around every call.
class StagingRecords {
  public:
    // Everything the catalog knows of one moved window.
    struct Entry {
        Rect frame{};
        std::optional<Rect> placed{};
        std::optional<int32_t> pid{};
        std::optional<std::string> bundleID{};
        bool spawned = false;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // A staging path moved the window: its frame is kept from the first time
    // only, its owner is the newest; a parked window of the bundle is spawned
    // again, any other only when `isSpawned`.
    void remember(uint32_t windowID, int32_t pid, const std::string& bundleID, const Rect& frame, bool isSpawned);
    // The same for a window another app opened on the stage: it is spawned
    // whatever it was, and the parked lists stay as they are.
    void rememberMovedOntoStage(uint32_t windowID, int32_t pid, const std::string& bundleID, const Rect& frame);
    // The frame a remembered window had after the host changed it; a window
    // not remembered is left alone.
    void notePlaced(uint32_t windowID, const Rect& frame);
    void forget(uint32_t windowID);
    // Removes the number from the bundle's parked list.
    void unpark(uint32_t windowID, const std::string& bundleID);

    std::optional<Entry> entry(uint32_t windowID) const;
    // Puts a saved entry back as it was.
    void restore(uint32_t windowID, const Entry& entry);

    // Loads a decoded "staged_windows.json": a later record of a number wins.
    void apply(const std::vector<StagedWindowRecord>& records);
    // One record per moved window, for the file.
    std::vector<StagedWindowRecord> records() const;

    // Takes every moved window but the excluded numbers, the spawned ones
    // unless included and those whose recorded bundle ID is excluded (a
    // window without one is never excluded by bundle); forgets each taken
    // window and parks each spawned one that has a non-empty bundle ID.
    std::vector<RestorePlanEntry> takeRestorePlan(const std::set<uint32_t>& excludingWindowIDs, bool includingSpawned,
                                                  const std::set<std::string>& excludingBundleIDs);

    bool isMoved(uint32_t windowID) const { return frames_.contains(windowID); }
    bool isSpawned(uint32_t windowID) const { return spawned_.contains(windowID); }
    std::vector<uint32_t> movedWindowIDs() const;
    std::vector<uint32_t> parked(const std::string& bundleID) const;
    const std::map<std::string, std::vector<uint32_t>>& parkedByBundle() const { return parked_; }
    bool empty() const { return frames_.empty(); }

  private:
    std::map<uint32_t, Rect> frames_;
    std::map<uint32_t, Rect> placed_;
    std::map<uint32_t, int32_t> pids_;
    std::map<uint32_t, std::string> bundleIDs_;
    std::set<uint32_t> spawned_;
    std::map<std::string, std::vector<uint32_t>> parked_;
};

}  // namespace orvane
