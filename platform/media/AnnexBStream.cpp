#include "platform/media/AnnexBStream.h"

#include <cstring>
#include <optional>

namespace orvane {

namespace {

// The offset of the first byte behind the next 00 00 01 at or after `from`;
// none when there is none.
std::optional<size_t> nextPayloadStart(ByteView stream, size_t from) {
    const uint8_t* data = stream.data();
    const size_t size = stream.size();
    size_t i = from;
    while (i + 3 <= size) {
        const void* one = std::memchr(data + i + 2, 1, size - i - 2);
        if (one == nullptr) return std::nullopt;
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(one) - data);
        if (data[at - 1] == 0 && data[at - 2] == 0) return at + 1;
        i = at - 1;
    }
    return std::nullopt;
}

}  // namespace

std::vector<ByteView> splitAnnexBStream(ByteView stream) {
    std::vector<ByteView> units;
    std::optional<size_t> begin = nextPayloadStart(stream, 0);
    while (begin) {
        const std::optional<size_t> next = nextPayloadStart(stream, *begin);
        // The unit ends before the next start code's 00 00 01, less padding zeros.
        size_t end = next ? *next - 3 : stream.size();
        while (end > *begin && stream[end - 1] == 0) --end;
        if (end > *begin) units.push_back(stream.subspan(*begin, end - *begin));
        begin = next;
    }
    return units;
}

}  // namespace orvane
