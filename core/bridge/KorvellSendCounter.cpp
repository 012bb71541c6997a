#include "core/bridge/KorvellSendCounter.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/crypto/Sha256.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

namespace {

// The counter file holds one number.
constexpr size_t maxCounterFileBytes = 64 * 1024;

}  // namespace

KorvellSendCounter::KorvellSendCounter(uint64_t savedMark, SaveMark saveMark)
    : last_(savedMark), reservedThrough_(savedMark), saveMark_(std::move(saveMark)) {}

std::expected<uint64_t, StoreError> KorvellSendCounter::next() {
    constexpr uint64_t highest = std::numeric_limits<uint64_t>::max();
    if (last_ == highest) {
        return std::unexpected(StoreError::make(StoreErrorKind::refused, "every frame number of this key is used"));
    }
    if (last_ == reservedThrough_) {
        const uint64_t mark = last_ + std::min(reservationBlock, highest - last_);
        auto saved = saveMark_(mark);
        if (!saved) return std::unexpected(std::move(saved.error()));
        reservedThrough_ = mark;
    }
    return ++last_;
}

KorvellSendMarkStore::KorvellSendMarkStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path KorvellSendMarkStore::recordFile(const KorvellRealtimeKey& key, std::string_view suffix) const {
    const Sha256::Digest digest = Sha256::hash(key);
    return folder_ / (toHex(ByteView(digest).first(16)) + std::string(suffix));
}

std::filesystem::path KorvellSendMarkStore::markFile(const KorvellRealtimeKey& key) const {
    return recordFile(key, ".mark");
}

std::filesystem::path KorvellSendMarkStore::highestAcceptedFile(const KorvellRealtimeKey& key) const {
    return recordFile(key, ".seen");
}

namespace {

std::expected<std::optional<uint64_t>, StoreError> readNumber(const std::filesystem::path& file) {
    auto bytes = AtomicFile::read(file, maxCounterFileBytes);
    if (!bytes) {
        if (bytes.error().isNotFound()) return std::nullopt;
        return std::unexpected(std::move(bytes.error()));
    }
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (text.ends_with('\n')) text.remove_suffix(1);
    uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::unexpected(
            StoreError::make(StoreErrorKind::malformed, fmt::format("{} holds no frame number", file.string())));
    }
    return number;
}

std::expected<void, StoreError> writeNumber(const std::filesystem::path& file, uint64_t number) {
    return AtomicFile::write(file, asBytes(fmt::format("{}\n", number)));
}

}  // namespace

std::expected<std::optional<uint64_t>, StoreError> KorvellSendMarkStore::load(const KorvellRealtimeKey& key) const {
    return readNumber(markFile(key));
}

std::expected<void, StoreError> KorvellSendMarkStore::save(const KorvellRealtimeKey& key, uint64_t mark) const {
    return writeNumber(markFile(key), mark);
}

std::expected<std::optional<uint64_t>, StoreError> KorvellSendMarkStore::loadHighestAccepted(
    const KorvellRealtimeKey& key) const {
    return readNumber(highestAcceptedFile(key));
}

std::expected<void, StoreError> KorvellSendMarkStore::saveHighestAccepted(const KorvellRealtimeKey& key,
                                                                          uint64_t seq) const {
    return writeNumber(highestAcceptedFile(key), seq);
}

std::expected<void, StoreError> KorvellSendMarkStore::remove(const KorvellRealtimeKey& key) const {
    auto removed = AtomicFile::remove(markFile(key));
    auto removedSeen = AtomicFile::remove(highestAcceptedFile(key));
    return removed ? removedSeen : removed;
}

std::expected<KorvellSendCounter, StoreError> KorvellSendMarkStore::counter(const KorvellRealtimeKey& key) const {
    auto saved = load(key);
    if (!saved) return std::unexpected(std::move(saved.error()));
    // The counter keeps the file's path, not the key.
    return KorvellSendCounter(saved->value_or(0),
                              [file = markFile(key)](uint64_t mark) { return writeNumber(file, mark); });
}

}  // namespace orvane
