#include "platform/media/MediaTime.h"

namespace orvane {

MediaTime MediaTime::make(int64_t value, int32_t timescale) {
    if (timescale <= 0) return invalid();
    return {value, timescale, valid};
}

std::optional<double> MediaTime::seconds() const {
    if (!isNumeric()) return std::nullopt;
    return static_cast<double>(value) / static_cast<double>(timescale);
}

std::optional<uint64_t> MediaTime::wholeMicroseconds() const {
    if (!isNumeric()) return std::nullopt;
    // |value| × 10^6 < 2^63 × 2^20, well inside 128 bits; division truncates toward zero.
    const __int128 micros = static_cast<__int128>(value) * 1'000'000 / timescale;
    if (micros <= 0) return 0;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(micros));
}

}  // namespace orvane
