#include "core/bridge/KorvellAcceptedSeqWriter.h"

#include <utility>
#include <vector>

namespace orvane {

KorvellAcceptedSeqWriter::KorvellAcceptedSeqWriter(KorvellSendMarkStore records, std::shared_ptr<SerialQueue> queue)
    : records_(std::move(records)), queue_(std::move(queue)) {}

void KorvellAcceptedSeqWriter::note(const KorvellRealtimeKey& key, uint64_t highestAccepted) {
    {
        std::lock_guard guard(lock_);
        Entry& entry = entries_[key];
        if (highestAccepted <= entry.noted) return;
        entry.noted = highestAccepted;
        if (writeScheduled_) return;
        writeScheduled_ = true;
    }
    queue_->async([self = shared_from_this()] { self->flush(); });
}

void KorvellAcceptedSeqWriter::flush() {
    std::lock_guard writing(writeLock_);
    std::vector<std::pair<KorvellRealtimeKey, uint64_t>> due;
    {
        std::lock_guard guard(lock_);
        writeScheduled_ = false;
        for (const auto& [key, entry] : entries_) {
            if (entry.noted > entry.written) due.emplace_back(key, entry.noted);
        }
    }
    for (const auto& [key, seq] : due) {
        if (!records_.saveHighestAccepted(key, seq)) continue;
        std::lock_guard guard(lock_);
        if (auto it = entries_.find(key); it != entries_.end() && seq > it->second.written) it->second.written = seq;
    }
}

void KorvellAcceptedSeqWriter::forget(const KorvellRealtimeKey& key) {
    {
        std::lock_guard guard(lock_);
        entries_.erase(key);
    }
    std::lock_guard writing(writeLock_);
    (void)records_.remove(key);
}

}  // namespace orvane
