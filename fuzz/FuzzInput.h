#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/common/ByteOrder.h"
#include "core/common/Bytes.h"

namespace orvane::fuzzing {

// Reads the byte script of a fuzz target front to back. Past the end every
// read gives zeros or an empty view, so a target never checks lengths and an
// input cut anywhere is still a valid script that merely stops early; that
// keeps libFuzzer's mutations (which cut, splice and insert) productive.
class FuzzInput {
  public:
    explicit FuzzInput(ByteView data) : data_(data) {}

    bool empty() const { return at_ >= data_.size(); }
    size_t remaining() const { return data_.size() - at_; }

    uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    uint16_t u16() {
        const uint16_t high = byte();
        return static_cast<uint16_t>((high << 8) | byte());
    }
    uint32_t u32() {
        const uint32_t high = u16();
        return (high << 16) | u16();
    }
    bool flag() { return (byte() & 1) != 0; }

    // The next `count` bytes, fewer at the end of the input.
    ByteView bytes(size_t count) {
        const ByteView taken = data_.subspan(at_, std::min(count, remaining()));
        at_ += taken.size();
        return taken;
    }
    // A reader of the next `count` bytes (fewer at the end), which this one skips.
    FuzzInput split(size_t count) { return FuzzInput(bytes(count)); }
    ByteView rest() { return bytes(remaining()); }

  private:
    ByteView data_;
    size_t at_ = 0;
};

// Writes scripts in the layout FuzzInput reads: the seed corpus's side.
class FuzzScript {
  public:
    FuzzScript& byte(uint8_t value) {
        data_.push_back(value);
        return *this;
    }
    FuzzScript& u16(uint16_t value) {
        appendBigEndian(data_, value);
        return *this;
    }
    FuzzScript& u32(uint32_t value) {
        appendBigEndian(data_, value);
        return *this;
    }
    FuzzScript& bytes(ByteView value) {
        data_.insert(data_.end(), value.begin(), value.end());
        return *this;
    }
    FuzzScript& script(const FuzzScript& other) { return bytes(other.data()); }

    const Bytes& data() const { return data_; }
    size_t size() const { return data_.size(); }

  private:
    Bytes data_;
};

}  // namespace orvane::fuzzing
