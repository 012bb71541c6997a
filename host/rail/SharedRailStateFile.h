#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/rail/OVSharedEcosystemWindowRailPayload.h"
#include "platform/system/DistributedNotificationCenter.h"

namespace orvane {

// The rail state shared with the sibling apps of the same user: one small
// file in a folder of ours, rewritten whole, and a notification that says a
// new one is there. It reads and writes the file and announces a write; when
// a state is newer, and what to do with a sibling's, is the engine's.
//
// A file that is not a regular file of ours in a folder of ours alone, is
// larger than the payload's limit or is no rail state counts as none (logged);
// a missing file is simply none. A write that fails is silent: readers find
// the previous file and reject it as not newer. Without a folder there is no
// file; without a notification centre nothing is announced.
//
// Threads. Any thread; it holds no state but where the file is.
class SharedRailStateFile {
  public:
    using Payload = OVSharedEcosystemWindowRailPayload;

    SharedRailStateFile(std::filesystem::path folder, std::shared_ptr<DistributedNotificationCenter> center);

    // The file's path; empty when the rail is not shared.
    std::filesystem::path path() const;
    std::optional<Payload> read() const;
    // Writes the payload (0600) and announces it.
    void write(const Payload& payload) const;

  private:
    const std::filesystem::path folder_;
    const std::shared_ptr<DistributedNotificationCenter> center_;
};

}  // namespace orvane
