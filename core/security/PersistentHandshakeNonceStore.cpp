#include "core/security/PersistentHandshakeNonceStore.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/common/Base64.h"
#include "core/common/JsonCodingDetail.h"
#include "core/common/Log.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

namespace {

const Logger logger{"Handshake"};

// Far above what the largest capacity writes.
constexpr size_t maxStoreFileBytes = 16 * 1024 * 1024;

}  // namespace

using NonceEntry = PersistentHandshakeNonceStore::Entry;

namespace json {

template <>
struct JsonCoder<NonceEntry> {
    static Json encode(const NonceEntry& entry) {
        return ObjectWriter().field("nonce", entry.nonce).field("seenAtMs", entry.seenAtMs).take();
    }
    static Decoded<NonceEntry> decode(const Json& value) {
        ObjectReader reader(value);
        NonceEntry entry{
            .nonce = reader.required<std::string>("nonce"),
            .seenAtMs = reader.required<int64_t>("seenAtMs"),
        };
        if (!reader.ok()) return reader.failure();
        return entry;
    }
};

}  // namespace json

namespace {

constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();

// Seconds to whole milliseconds, truncated. NaN and negatives mean "no
// expiry" (0); values beyond int64 saturate instead of overflowing.
int64_t millisecondsFrom(double seconds) {
    if (!(seconds > 0)) return 0;
    const double ms = seconds * 1000.0;
    if (ms >= 9.2e18) return int64Max;
    return static_cast<int64_t>(ms);
}

// An age that does not fit in int64 (a damaged file's claim time) counts as expired.
bool isExpired(int64_t now, int64_t seenAtMs, int64_t timeToLiveMs) {
    int64_t age = 0;
    if (__builtin_sub_overflow(now, seenAtMs, &age)) return true;
    return age > timeToLiveMs;
}

// The file's entries in file order, or nothing when "version" or "entries" is
// missing or ill-typed: one bad entry fails the whole file. Any version is read.
std::optional<std::vector<NonceEntry>> decodeSnapshot(ByteView bytes) {
    auto parsed = json::parseJsonText(toString(bytes));
    if (!parsed) return std::nullopt;
    json::ObjectReader reader(*parsed);
    (void)reader.required<int64_t>("version");
    auto entries = reader.required<std::vector<NonceEntry>>("entries");
    if (!reader.ok()) return std::nullopt;
    return entries;
}

std::expected<std::string, json::EncodingError> encodeSnapshot(const std::vector<NonceEntry>& entries) {
    return json::encodeJsonText(json::ObjectWriter().field("version", 1).field("entries", entries).take());
}

}  // namespace

PersistentHandshakeNonceStore::PersistentHandshakeNonceStore(std::optional<std::filesystem::path> storageURL,
                                                             double timeToLive, int capacity,
                                                             std::function<int64_t()> nowMs)
    : storageURL_(std::move(storageURL)),
      timeToLiveMs_(millisecondsFrom(timeToLive)),
      nowMs_(std::move(nowMs)),
      entries_(static_cast<size_t>(std::max(capacity, 1))) {
    loadedAtMs_ = nowMs_();
    load();
}

void PersistentHandshakeNonceStore::load() {
    if (!storageURL_) return;
    auto bytes = AtomicFile::read(*storageURL_, maxStoreFileBytes);
    if (!bytes) return;  // no file yet, or unreadable: start empty
    auto entries = decodeSnapshot(*bytes);
    if (!entries) return;  // malformed: start empty; the next claim overwrites it

    const int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    for (auto& entry : *entries) {
        if (entries_.contains(entry.nonce)) continue;
        if (timeToLiveMs_ > 0 && isExpired(now, entry.seenAtMs, timeToLiveMs_)) continue;
        record(std::move(entry.nonce), entry.seenAtMs);
    }
    entries_.trimToCapacity();
}

void PersistentHandshakeNonceStore::record(std::string key, int64_t seenAtMs) {
    oldestSeenAtMs_ = std::min(oldestSeenAtMs_, seenAtMs);
    newestSeenAtMs_ = std::max(newestSeenAtMs_, seenAtMs);
    (void)entries_.insert(std::move(key), seenAtMs);
}

// Every claim time lies within [oldest, newest]; when both ages are
// representable and the larger is within the time-to-live, so is every age.
// Evictions leave the bounds loose but still true.
bool PersistentHandshakeNonceStore::nothingExpiredLocked(int64_t now) const {
    int64_t youngest = 0;
    if (__builtin_sub_overflow(now, newestSeenAtMs_, &youngest)) return false;
    return !isExpired(now, oldestSeenAtMs_, timeToLiveMs_);
}

// Leaves only live, unexpired entries, with no consumed slot before them.
void PersistentHandshakeNonceStore::expireLocked(int64_t now) {
    if (timeToLiveMs_ < 1 || entries_.size() == 0) return;
    if (nothingExpiredLocked(now)) {
        entries_.compact();
        return;
    }
    oldestSeenAtMs_ = std::numeric_limits<int64_t>::max();
    newestSeenAtMs_ = std::numeric_limits<int64_t>::min();
    entries_.retainIf([&](const std::string&, int64_t seenAtMs) {
        if (isExpired(now, seenAtMs, timeToLiveMs_)) return false;
        oldestSeenAtMs_ = std::min(oldestSeenAtMs_, seenAtMs);
        newestSeenAtMs_ = std::max(newestSeenAtMs_, seenAtMs);
        return true;
    });
}

bool PersistentHandshakeNonceStore::claim(ByteView nonce, std::optional<int64_t> helloStampedAtMs) {
    if (nonce.size() < minimumNonceBytes) return false;
    std::string key = base64Encode(nonce);
    const int64_t now = nowMs_();
    {
        std::lock_guard guard(lock_);
        expireLocked(now);
        if (entries_.contains(key)) return false;
        record(std::move(key), now);
        entries_.trimToCapacity();
    }
    if (writeSnapshot()) return true;
    // Unsaved, the claim would not outlive a crash: only a hello made since
    // this store loaded can be sure no earlier run granted it.
    return helloStampedAtMs && *helloStampedAtMs >= loadedAtMs_;
}

bool PersistentHandshakeNonceStore::contains(ByteView nonce) {
    const std::string key = base64Encode(nonce);
    const int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    expireLocked(now);
    return entries_.contains(key);
}

size_t PersistentHandshakeNonceStore::count() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

void PersistentHandshakeNonceStore::flush() { (void)writeSnapshot(); }

// Every slot of the order list from the very first, consumed ones included,
// whose nonce is still recorded; loading merges any repeats.
std::vector<PersistentHandshakeNonceStore::Entry> PersistentHandshakeNonceStore::snapshotLocked() const {
    std::vector<Entry> snapshot;
    snapshot.reserve(entries_.size());
    entries_.forEachSlot([&](const std::string& nonce, int64_t seenAtMs) {
        snapshot.push_back({.nonce = nonce, .seenAtMs = seenAtMs});
    });
    return snapshot;
}

bool PersistentHandshakeNonceStore::writeSnapshot() {
    if (!storageURL_) return true;
    std::optional<StoreError> failure;
    std::optional<std::string> report;
    {
        // Taking the snapshot inside writeMutex_ orders the writes by snapshot,
        // so a slow writer can never put back a set that lacks a newer claim.
        std::lock_guard writing(writeMutex_);
        std::vector<Entry> snapshot;
        {
            std::lock_guard guard(lock_);
            snapshot = snapshotLocked();
        }
        auto text = encodeSnapshot(snapshot);
        if (!text) {
            failure = StoreError::make(StoreErrorKind::malformed, text.error().description);
        } else if (auto written = AtomicFile::write(*storageURL_, asBytes(*text)); !written) {
            failure = std::move(written.error());
        }
        report = noteWriteOutcome(failure);
    }
    if (report && onLog) onLog(*report);
    return !failure;
}

// A cause is the kind and errno of the failure: the texts name temporary
// files and differ from one write to the next, a full disk stays ENOSPC.
std::optional<std::string> PersistentHandshakeNonceStore::noteWriteOutcome(const std::optional<StoreError>& failure) {
    const bool sameCause =
        failure && writeFailure_ && failure->kind == writeFailure_->kind && failure->code == writeFailure_->code;
    const bool recovered = !failure && writeFailure_;
    writeFailure_ = failure;
    if (recovered) {
        logger.notice("nonce store saved again");
        return "[Handshake] nonce store saved again";
    }
    if (!failure || sameCause) return std::nullopt;
    logger.error("nonce store not saved: {}; until it is, hellos from before this start are refused",
                 failure->description);
    return "[Handshake] nonce store not saved: " + failure->description +
           "; until it is, hellos from before this start are refused";
}

}  // namespace orvane
