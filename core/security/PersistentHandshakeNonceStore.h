#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "core/security/BoundedFifoMap.h"
#include "platform/store/StoreError.h"

namespace orvane {

// The handshake nonces already used, so that a captured hello cannot be
// played back: each nonce is claimed once and stays claimed for the
// time-to-live (default 600 s), and at most `capacity` (default 4096) are kept,
// the oldest forgotten first. The set is saved to a JSON file after every
// successful claim, so restarting the host does not reopen the replay door.
//
// File: {"version": 1, "entries": [{"nonce": "<base64>", "seenAtMs": <ms>}...]},
// oldest first. Loading is lenient: a missing, unreadable or malformed file
// starts the store empty, a repeated nonce keeps its first entry, and expired
// entries are dropped. Construction never writes the file.
//
// Expiry runs only inside claim() and contains(); nothing happens in the
// background. The clock is injected (`nowMs`, Unix milliseconds) and must be
// safe to call from any thread.
//
// Every operation may be called from any thread. Snapshots are written one
// at a time in the order they were taken, so the file never goes back to an
// older set than one already written.
//
// A claim the file could not keep (a full disk, a folder made read-only) is
// remembered only until the process ends: after a crash and a restart it
// could be played back. So while saving fails, a claim is granted only for
// a hello stamped at or after the moment this store loaded its file, which
// no hello of an earlier run can be; an unstamped (version-1) hello, which
// cannot show its age, is refused until a write succeeds again. A failed
// write is reported once per cause (error level, and `onLog`), not once per
// claim; success after failures is reported once too.
class PersistentHandshakeNonceStore {
  public:
    struct Entry {
        std::string nonce;  // standard base64 of the nonce bytes
        int64_t seenAtMs = 0;
        bool operator==(const Entry&) const = default;
    };

    static constexpr double defaultTimeToLive = 600.0;  // seconds
    static constexpr int defaultCapacity = 4096;
    static constexpr size_t minimumNonceBytes = 16;

    // `storageURL` absent: memory only. `timeToLive` in seconds; 0 or negative
    // disables expiry (only the capacity removes nonces). `capacity` below 1
    // counts as 1.
    PersistentHandshakeNonceStore(std::optional<std::filesystem::path> storageURL, double timeToLive, int capacity,
                                  std::function<int64_t()> nowMs);

    PersistentHandshakeNonceStore(const PersistentHandshakeNonceStore&) = delete;
    PersistentHandshakeNonceStore& operator=(const PersistentHandshakeNonceStore&) = delete;

    // True when the nonce was not claimed within the time-to-live and is now
    // recorded (and the file rewritten); false otherwise. Nonces shorter than
    // 16 bytes are always refused and change nothing. `helloStampedAtMs` is
    // the hello's own time stamp (Unix ms), none for an unstamped hello: it
    // decides only when the file could not be written (see above); the nonce
    // stays recorded either way.
    [[nodiscard]] bool claim(ByteView nonce, std::optional<int64_t> helloStampedAtMs = std::nullopt);

    // Whether the nonce is recorded now (expired ones dropped first). Never
    // writes the file; no minimum length.
    [[nodiscard]] bool contains(ByteView nonce);

    // Recorded nonces, without an expiry pass.
    size_t count() const;

    // Writes the snapshot file now.
    void flush();

    int64_t timeToLiveMs() const { return timeToLiveMs_; }
    size_t capacity() const { return entries_.capacity(); }

    // Fires with one line when saving starts failing for a new cause, and
    // once when it succeeds again; the next write carries the whole set.
    // Install before the store is shared; called outside the store's lock.
    std::function<void(std::string line)> onLog;

  private:
    void load();
    void expireLocked(int64_t now);
    bool nothingExpiredLocked(int64_t now) const;
    void record(std::string key, int64_t seenAtMs);
    std::vector<Entry> snapshotLocked() const;
    // False when the file could not be written.
    bool writeSnapshot();
    // The line to report for this write's outcome, if any; under writeMutex_.
    std::optional<std::string> noteWriteOutcome(const std::optional<StoreError>& failure);

    const std::optional<std::filesystem::path> storageURL_;
    const int64_t timeToLiveMs_;
    const std::function<int64_t()> nowMs_;
    int64_t loadedAtMs_ = 0;  // set once, while constructing

    std::mutex writeMutex_;  // taken before lock_: writers take and write snapshots in turn
    // Why the last write failed, none after a success; guarded by writeMutex_.
    std::optional<StoreError> writeFailure_;
    mutable std::mutex lock_;
    BoundedFifoMap<int64_t> entries_;  // nonce -> seenAtMs, guarded by lock_
    // Bounds on every recorded claim time (guarded by lock_), so that the
    // expiry pass can see in O(1) that nothing has expired yet.
    int64_t oldestSeenAtMs_ = std::numeric_limits<int64_t>::max();
    int64_t newestSeenAtMs_ = std::numeric_limits<int64_t>::min();
};

}  // namespace orvane
