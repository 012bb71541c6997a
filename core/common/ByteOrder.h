#pragma once

#include <bit>
#include <cstdint>
#include <optional>

#include "core/common/Bytes.h"

namespace orvane {

// Big-endian (network order) writers and readers shared by every binary
// record on the wire. Readers take a signed offset so that a caller's
// arithmetic gone negative is refused instead of wrapping; they never read
// outside the view and never fail in any other way.

inline void appendBigEndian(Bytes& buffer, uint8_t value) { buffer.push_back(value); }

inline void appendBigEndian(Bytes& buffer, uint16_t value) {
    buffer.push_back(static_cast<uint8_t>(value >> 8));
    buffer.push_back(static_cast<uint8_t>(value));
}

inline void appendBigEndian(Bytes& buffer, uint32_t value) {
    buffer.push_back(static_cast<uint8_t>(value >> 24));
    buffer.push_back(static_cast<uint8_t>(value >> 16));
    buffer.push_back(static_cast<uint8_t>(value >> 8));
    buffer.push_back(static_cast<uint8_t>(value));
}

inline void appendBigEndian(Bytes& buffer, uint64_t value) {
    appendBigEndian(buffer, static_cast<uint32_t>(value >> 32));
    appendBigEndian(buffer, static_cast<uint32_t>(value));
}

inline void appendBigEndianFloat(Bytes& buffer, float value) {
    appendBigEndian(buffer, std::bit_cast<uint32_t>(value));
}

// Writers into fixed storage, for callers that fill a preallocated datagram.
inline void storeBigEndian(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

inline void storeBigEndian(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

inline void storeBigEndian(uint8_t* out, uint64_t value) {
    storeBigEndian(out, static_cast<uint32_t>(value >> 32));
    storeBigEndian(out + 4, static_cast<uint32_t>(value));
}

namespace detail {
inline bool hasBytes(ByteView bytes, long long at, size_t width) {
    return at >= 0 && static_cast<unsigned long long>(at) <= bytes.size() &&
           bytes.size() - static_cast<size_t>(at) >= width;
}
}  // namespace detail

inline std::optional<uint8_t> readUInt8(ByteView bytes, long long at) {
    if (!detail::hasBytes(bytes, at, 1)) return std::nullopt;
    return bytes[static_cast<size_t>(at)];
}

// Unchecked loads for parsers that have already checked the length.
inline uint16_t loadBigEndianUInt16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t loadBigEndianUInt32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t loadBigEndianUInt64(const uint8_t* p) {
    return (uint64_t{loadBigEndianUInt32(p)} << 32) | loadBigEndianUInt32(p + 4);
}

inline std::optional<uint16_t> readBigEndianUInt16(ByteView bytes, long long at) {
    if (!detail::hasBytes(bytes, at, 2)) return std::nullopt;
    return loadBigEndianUInt16(bytes.data() + at);
}

inline std::optional<uint32_t> readBigEndianUInt32(ByteView bytes, long long at) {
    if (!detail::hasBytes(bytes, at, 4)) return std::nullopt;
    return loadBigEndianUInt32(bytes.data() + at);
}

// One bounds check for all eight bytes: checking two halves would compute
// at + 4, which overflows for an offset near the top of long long.
inline std::optional<uint64_t> readBigEndianUInt64(ByteView bytes, long long at) {
    if (!detail::hasBytes(bytes, at, 8)) return std::nullopt;
    return loadBigEndianUInt64(bytes.data() + at);
}

inline std::optional<float> readBigEndianFloat(ByteView bytes, long long at) {
    auto bits = readBigEndianUInt32(bytes, at);
    if (!bits) return std::nullopt;
    return std::bit_cast<float>(*bits);
}

}  // namespace orvane
