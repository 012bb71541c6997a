#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/bridge/KorvellBridgeCrypto.h"
#include "platform/store/StoreError.h"

namespace orvane {

// Numbers the frames the bridge seals for one paired device, so that no
// number is ever used twice under the device's realtime key, restarts
// included.
//
// Why it is persisted: the key is derived from the pairing secret alone and
// never changes while the pairing lasts, and the nonce is only the direction
// prefix and this number. A counter that restarted at 1 with every run would
// seal the first frames of each run under nonces an earlier run already used,
// and ChaCha20-Poly1305 under a repeated nonce gives away the XOR of the two
// plaintexts and the means to forge tags. The companion is unaffected: it only
// ever sees larger numbers, which its replay window accepts.
//
// How: a high-water mark, saved durably before any number up to it is handed
// out. Marks are reserved a block of 65,536 numbers ahead, so one atomic file
// write (with fsync) serves 65,536 frames and the others touch no disk; after
// a restart numbering resumes above the saved mark, skipping at most the rest
// of one block. When a mark cannot be saved, next() fails and nothing may be
// sealed; the next call tries again.
//
// A counter is one device's state, kept by its owner under the owner's lock;
// it is not copyable, so that no discarded copy can hand out a number twice.
// At most one counter per key may exist at a time.
class KorvellSendCounter {
  public:
    static constexpr uint64_t reservationBlock = 65536;

    // Saves `mark` so that it survives a crash before returning success.
    using SaveMark = std::function<std::expected<void, StoreError>(uint64_t mark)>;

    // `savedMark`: the mark last saved under this key, 0 when there is none.
    KorvellSendCounter(uint64_t savedMark, SaveMark saveMark);
    KorvellSendCounter(KorvellSendCounter&&) = default;
    KorvellSendCounter& operator=(KorvellSendCounter&&) = default;
    KorvellSendCounter(const KorvellSendCounter&) = delete;
    KorvellSendCounter& operator=(const KorvellSendCounter&) = delete;

    // The number for the next frame: one more than the last (1 for a new
    // key). An error, with nothing changed, when a new mark could not be saved
    // or every number up to 2^64 - 1 has been used.
    [[nodiscard]] std::expected<uint64_t, StoreError> next();

    // The last number handed out; the saved mark right after a start.
    uint64_t last() const { return last_; }
    // The highest number that may be handed out without saving again.
    uint64_t reservedThrough() const { return reservedThrough_; }

  private:
    uint64_t last_;
    uint64_t reservedThrough_;
    SaveMark saveMark_;
};

// The per-key records on disk: small files in `folder` (0700, files 0600,
// written atomically), each holding one number in decimal, named after a
// fingerprint of the key (SHA-256, first 16 bytes, hex) with the suffix of
// what it holds:
//  - ".mark": the sending counter's high-water mark (see KorvellSendCounter);
//  - ".seen": the highest sequence number accepted from the device, so that a
//    restarted bridge does not accept a captured frame again (the key, and so
//    a frame's validity, lasts as long as the pairing).
// The fingerprint binds a record to the key it protects: a device paired again
// gets a new key and starts afresh, and neither a device ID nor the key itself
// appears on disk.
class KorvellSendMarkStore {
  public:
    // Nothing is created until the first mark is saved.
    explicit KorvellSendMarkStore(std::filesystem::path folder);

    // A counter for `key` that resumes above its saved mark. An error when a
    // mark exists but cannot be read or is damaged: the safe number to go on
    // from is then unknown, so nothing may be sealed under this key.
    std::expected<KorvellSendCounter, StoreError> counter(const KorvellRealtimeKey& key) const;

    // The saved mark; nothing when there is none.
    std::expected<std::optional<uint64_t>, StoreError> load(const KorvellRealtimeKey& key) const;
    std::expected<void, StoreError> save(const KorvellRealtimeKey& key, uint64_t mark) const;
    // The highest sequence number accepted under the key; nothing when none
    // was saved. An error when the record exists but cannot be read or is damaged.
    std::expected<std::optional<uint64_t>, StoreError> loadHighestAccepted(const KorvellRealtimeKey& key) const;
    std::expected<void, StoreError> saveHighestAccepted(const KorvellRealtimeKey& key, uint64_t seq) const;

    // For unpairing: the key will never seal or open again, so both records
    // go. Missing records are success.
    std::expected<void, StoreError> remove(const KorvellRealtimeKey& key) const;

    std::filesystem::path markFile(const KorvellRealtimeKey& key) const;
    std::filesystem::path highestAcceptedFile(const KorvellRealtimeKey& key) const;
    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path recordFile(const KorvellRealtimeKey& key, std::string_view suffix) const;

    std::filesystem::path folder_;
};

}  // namespace orvane
