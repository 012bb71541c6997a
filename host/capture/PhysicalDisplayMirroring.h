#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/desktop/DisplayConfiguration.h"
#include "platform/desktop/WindowServer.h"

namespace orvane {

// The machine's physical displays mirrored onto the virtual display: it sets
// the mirroring up, takes it down, and keeps the record of which displays it
// mirrored onto which master. It decides which displays to mirror (every
// other online one) and which to release (the recorded ones, and any display
// found mirroring the virtual display or the master, recorded or not, so that
// nothing is left behind). Which display is the virtual one, whether the
// caller still owns it, and the pauses around a change are the
// VirtualDisplayManager's, which serialises every change under its topology
// lock.
//
// The record is guarded by its own leaf lock, held only for a read or a write
// of it, never while the window server is asked.
class PhysicalDisplayMirroring {
  public:
    struct Record {
        uint32_t masterDisplayID = 0;
        std::vector<uint32_t> mirroredDisplayIDs{};
        friend bool operator==(const Record&, const Record&) = default;

        // A master and at least one display mirroring it.
        bool isActive() const { return masterDisplayID != 0 && !mirroredDisplayIDs.empty(); }
        bool isEmpty() const { return masterDisplayID == 0 && mirroredDisplayIDs.empty(); }
    };

    PhysicalDisplayMirroring(std::shared_ptr<const WindowServer> windowServer,
                             std::shared_ptr<DisplayConfiguration> displays);

    // Mirrors every other online display onto `displayID`; without
    // `forceReconfigure`, skips the configuration when all already mirror it.
    // True (and recorded) when the mirroring is in place.
    bool mirrorOnto(uint32_t displayID, bool forceReconfigure);
    // Un-mirrors the recorded displays and any online display mirroring
    // `virtualDisplayID` or the recorded master. True when done; the record
    // is then cleared.
    bool release(uint32_t virtualDisplayID);

    Record record() const;

  private:
    const std::shared_ptr<const WindowServer> windowServer_;
    const std::shared_ptr<DisplayConfiguration> displays_;
    mutable std::mutex lock_;
    Record record_;  // guarded by lock_
};

}  // namespace orvane
