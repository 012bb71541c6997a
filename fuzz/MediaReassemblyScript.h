#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"

// The script a fuzz_media_reassembly input is read as; the corpus maker writes
// seeds with the same names.
//
//   0 settings (1): bit 0 wide-area mode; bits 1-5 the table's frame capacity
//     (0 = 16); bits 6-7 the byte budget (budgetBytes); the ops follow to the end
//
// Each op is an op byte (taken modulo Op::count) and its operands:
//   frame    flags (1, FrameFlag) | frame-ID step (1: the ID after the last one
//            plus this) | size (2: 1 + this modulo maxFrameBytes)
//            | shard (1: 0 = 32-byte shards, else a datagram budget of 78 + 4 × this)
//            | parity ratio (1: this / 255) | loss stride (1) | loss phase (1)
//            | keep (2: only the first this many packets go out, 0 = all)
//            The fragmenter's packets of one frame go out in order (see
//            FrameFlag for others); data packet i is lost when the stride is
//            not 0 and i % stride == phase % stride. Packets past
//            maxPacketsPerInput in all do not go out; the script ends at the
//            frame past maxFramesPerInput, or once maxPacketsPerInput went out.
//   hostile  length (1) | that many datagram bytes (packet header first)
//   mutate   packet (2) | offset (2) | xor (1): one packet of the last frame
//            with one byte changed, header included
//   tick     milliseconds (1) | rtt (1) | flags (1, TickFlag): the clock moves,
//            then the loss-request pass runs
//   resend   the packets the last loss-request pass asked for, in order (through
//            the single-frame ingest)
//   hints    rtt (1) | fps (1): the wide-area link hints
namespace orvane::fuzzing::reassembly_script {

enum class Op : uint8_t {
    frame,
    hostile,
    mutate,
    tick,
    resend,
    hints,
    count,
};

struct FrameFlag {
    static constexpr uint8_t keyframe = 0x01;
    static constexpr uint8_t parameterSets = 0x02;
    static constexpr uint8_t sealed = 0x04;    // sealed by the host's path, then opened
    static constexpr uint8_t newEpoch = 0x08;  // the sender's epoch moves on
    static constexpr uint8_t restart = 0x10;   // frame IDs start again at 1 + step % 32
    static constexpr uint8_t reversed = 0x20;  // packets go out last first
    static constexpr uint8_t parityFirst = 0x40;
};

struct TickFlag {
    static constexpr uint8_t headerClock = 0x01;  // useHeaderClockDelta
    static constexpr uint8_t toggleWide = 0x02;
    static constexpr uint8_t drainStats = 0x04;
    static constexpr uint8_t flushHeld = 0x08;
    static constexpr uint8_t reset = 0x10;
};

inline constexpr size_t maxFrameBytes = 2048;
// The byte budgets the settings choose from: the default, then ones that one
// frame (up to maxFrameBytes), two or eight fill.
inline constexpr size_t budgetBytes[] = {64 * 1024 * 1024, 1024, 4 * 1024, 16 * 1024};
inline constexpr int defaultCapacity = 16;
// Frames one input may send: each costs its fragments' sealing and
// reassembly, and more of them only repeat what 48 already reach (the
// table holds at most 31).
inline constexpr int maxFramesPerInput = 48;
// Packets the frames of one input may send: 48 frames of 32-byte shards would
// be thousands, each one a reassembly step, where a few dozen already fill
// every table and budget (capacity + 1 frames of one packet each evict, 32 at
// most; eight of the largest frames, two or three packets each, fill the
// largest chosen budget).
inline constexpr size_t maxPacketsPerInput = 48;
inline constexpr size_t historyFrames = 64;  // frames whose packets stay available for resends

uint8_t constexpr opByte(Op op) { return static_cast<uint8_t>(op); }

struct FrameOp {
    uint8_t flags = 0;
    uint8_t idStep = 0;
    uint16_t size = 1000;
    uint8_t shard = 0;
    uint8_t parity = 0;
    uint8_t lossStride = 0;
    uint8_t lossPhase = 0;
    uint16_t keep = 0;

    void write(FuzzScript& out) const {
        out.byte(opByte(Op::frame)).byte(flags).byte(idStep).u16(size).byte(shard).byte(parity);
        out.byte(lossStride).byte(lossPhase).u16(keep);
    }
};

}  // namespace orvane::fuzzing::reassembly_script
