#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/transport/RUDPFramer.h"
#include "fuzz/FuzzInput.h"

// The script a fuzz_rudp_session input is read as; the corpus maker writes
// seeds with the same names.
//
//   0 settings (1) | 1 ops length L (2) | 3 ops (L bytes) | 3 + L channel decisions (the rest)
//
// Settings: bits 0-1 choose B's receive budget (receiveBudgets), bits 2-3,
// 4-5 and 6-7 B's partial-message, completed-ID and waiting-message tables
// (tableLimits): small tables that a few dozen datagrams overflow. Two
// sessions, A and B, talk through a channel in each direction. Each op is
// an op byte (taken modulo Op::count) and its operands:
//   sendFromA / sendFromB  flags (1: bit 0 sealed, bits 1 and 2 both set large) | size (2,
//                          modulo maxMessageBytes + 1 when large, else modulo maxSmallBytes + 1)
//   advance                milliseconds (1); the ops move time by at most maxOpsTime in all
//   reportRtt              flags (1: bit 0 session B) | milliseconds (1)
//   injectRaw              flags (1: bit 0 sealed) | length (1) | that many bytes
//   injectChunk            flags (1: bit 0 sealed, bit 1 raw ID) | ID (4, or a signed offset
//                          from A's next ID in its low byte) | index (2) | count (2)
//                          | length (2, modulo 1061) | fill (1)
//   injectAck              flags (1: bit 0 sealed, bit 1 raw ID) | ID (4, or a signed offset
//                          from B's next ID in its low byte) | index (2) | mask (4)
//   injectFlood            flags (1: bit 0 sealed, bit 1 whole messages) | first ID (4)
//                          | count (1): that many one-byte chunks of consecutive IDs, each
//                          the first of two chunks (partial messages) or a whole message
//   toggleB                B stops (forgetting everything) or starts again
// Only the first maxOpsPerInput ops run, floods send at most
// maxFloodChunksPerInput chunks in all, and each side sends at most
// maxMessagesPerSide messages of maxChunksPerSide chunks in all.
// Every injected payload goes to B, and only B is ever stopped. Each datagram
// a session sends takes one channel decision (see decision()); once they run
// out every datagram arrives 1 ms later.
namespace orvane::fuzzing::rudp_script {

enum class Op : uint8_t {
    sendFromA,
    sendFromB,
    advance,
    reportRtt,
    injectRaw,
    injectChunk,
    injectAck,
    injectFlood,
    toggleB,
    count,
};

// Ops past this many are not read: a longer script repeats what a shorter
// one reaches, at many times the cost of an input.
inline constexpr size_t maxOpsPerInput = 64;
// The sizes B's tables are chosen from. Never below maxMessagesPerSide, so
// that A's messages alone never overflow them: only what B is sent besides
// evicts, forgets or skips.
inline constexpr size_t tableLimits[] = {6, 8, 12, 16};
// Sends past this many, or past maxChunksPerSide chunks, are skipped: enough
// large ones to fill the small receive budgets; more only repeat what fewer
// reach, at many datagrams each.
inline constexpr size_t maxMessagesPerSide = 6;
inline constexpr size_t maxChunksPerSide = 40;
// About twice what overflows all three of B's largest tables; past it every
// flood chunk only costs time.
inline constexpr size_t maxFloodChunksPerInput = 96;
// Past the 16 chunks in flight at once.
inline constexpr size_t maxMessageBytes = 20 * RUDPFramer::maxChunkBytes;
// Most messages stay within two chunks, which keeps runs fast.
inline constexpr size_t maxSmallBytes = 2 * RUDPFramer::maxChunkBytes;
inline constexpr uint8_t sealedFlag = 0x01;
// The receive budgets the settings choose from: the default, then ones that a
// few messages or injected chunks fill.
inline constexpr size_t receiveBudgets[] = {64 * 1024 * 1024, 4 * 1024, 12 * 1024, 24 * 1024};
// The settings byte: indices into receiveBudgets and, for B's partial-message,
// completed-ID and waiting-message tables, into tableLimits.
inline constexpr uint8_t settings(uint8_t budget, uint8_t partials = 0, uint8_t completions = 0, uint8_t waiting = 0) {
    return static_cast<uint8_t>((budget & 3) | (partials & 3) << 2 | (completions & 3) << 4 | (waiting & 3) << 6);
}
// What the budget charges per stored chunk besides its bytes.
inline constexpr size_t chunkChargeBytes = 96;
inline constexpr uint8_t largeFlags = 0x06;

// The flags and size operands that make a message of `size` bytes.
inline void writeSend(FuzzScript& out, Op from, bool sealed, uint16_t size) {
    const bool large = size > maxSmallBytes;
    out.byte(static_cast<uint8_t>(from))
        .byte(static_cast<uint8_t>((sealed ? sealedFlag : 0) | (large ? largeFlags : 0)));
    out.u16(size);
}
inline constexpr uint32_t maxOpsTimeMs = 20'000;
// A datagram is dropped at most this often per (kind, ID, index), so every
// message completes within a few seconds, far inside the 12 s give-up.
inline constexpr int maxDropsPerChunk = 3;

uint8_t constexpr opByte(Op op) { return static_cast<uint8_t>(op); }

// One channel decision byte: the low 3 bits choose, the high 5 give d (0-31).
//   0-2 arrive d ms later | 3 arrive 4d ms later | 4 arrive twice, d and 4d + 1 ms later
//   5-7 lost (arrives 1 ms later instead once its drop allowance is spent)
inline constexpr uint8_t decision(uint8_t action, uint8_t d) { return static_cast<uint8_t>((d << 3) | (action & 7)); }
inline constexpr uint8_t arrive(uint8_t ms) { return decision(0, ms); }
inline constexpr uint8_t arriveLate(uint8_t quarterMs) { return decision(3, quarterMs); }
inline constexpr uint8_t duplicate(uint8_t d) { return decision(4, d); }
inline constexpr uint8_t drop() { return decision(5, 0); }

// Message bytes that name their sender and index, so that a misplaced or
// repeated message shows: byte i is index * 31 + i * 7 + i / 256 (mod 256),
// after the side and the index. Each 256-byte block of that is the sequence
// 7m (mod 256) rotated (7 is odd, so adding c is rotating by c * 183, 183
// being 7's inverse), hence one copy a block, not a computation a byte:
// messages run to 21 KB and every input sends up to twelve.
inline Bytes messageBytes(char side, size_t index, size_t size) {
    static const auto doubled = [] {
        std::array<uint8_t, 512> table{};
        for (size_t m = 0; m < table.size(); ++m) table[m] = static_cast<uint8_t>(m * 7);
        return table;
    }();
    Bytes message(size);
    for (size_t block = 0; block * 256 < size; ++block) {
        const size_t rotation = ((index * 31 + block) * 183) & 0xFF;
        std::memcpy(message.data() + block * 256, doubled.data() + rotation, std::min<size_t>(256, size - block * 256));
    }
    if (size > 0) message[0] = static_cast<uint8_t>(side);
    if (size > 2) storeBigEndian(message.data() + 1, static_cast<uint16_t>(index));
    return message;
}

}  // namespace orvane::fuzzing::rudp_script
