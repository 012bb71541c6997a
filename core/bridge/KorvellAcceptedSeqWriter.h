#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/bridge/KorvellSendCounter.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// Saves the highest sequence number accepted from each paired device
// (KorvellSendMarkStore::saveHighestAccepted) away from the queue that accepts
// frames, so that the realtime path never waits on a disk.
//
// note() only remembers the number and, when no write is waiting, posts one
// to the writer's queue; flush() writes what was noted on the caller's thread
// (for stop and teardown, when the next process start must find it). A write
// takes the latest number noted for each key, and writes never overlap, so an
// older number never lands after a newer one. Failures are silent: the number
// stays noted and the next write tries again.
//
// Every member may be called from any thread. Shared, because a posted write
// holds the writer.
class KorvellAcceptedSeqWriter : public std::enable_shared_from_this<KorvellAcceptedSeqWriter> {
  public:
    KorvellAcceptedSeqWriter(KorvellSendMarkStore records, std::shared_ptr<SerialQueue> queue);

    // Numbers at or below one already noted for the key are ignored.
    void note(const KorvellRealtimeKey& key, uint64_t highestAccepted);
    void flush();
    // For unpairing: forgets the key's noted number and removes both of its
    // records (KorvellSendMarkStore::remove); a write already under way lands
    // first and is removed with them.
    void forget(const KorvellRealtimeKey& key);

    const KorvellSendMarkStore& records() const { return records_; }

  private:
    struct Entry {
        uint64_t noted = 0;
        uint64_t written = 0;
    };

    const KorvellSendMarkStore records_;
    const std::shared_ptr<SerialQueue> queue_;
    // Held across a whole write or removal. lock_ is taken inside it for
    // short steps, never the other way round.
    std::mutex writeLock_;
    std::mutex lock_;  // guards entries_ and writeScheduled_
    std::map<KorvellRealtimeKey, Entry> entries_;
    bool writeScheduled_ = false;
};

}  // namespace orvane
