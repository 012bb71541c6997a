#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/AudioConverter.h"

namespace orvane::test {

// What the scripted converters of one factory saw.
struct ConverterRecord {
    int made = 0;
    int fillCalls = 0;
    uint32_t encodeBitRate = 0;
    AudioStreamBasicDescription input{};
    AudioStreamBasicDescription output{};
    std::vector<std::vector<float>> inputs;  // the floats each fill pulled
};

// An AAC-ELD converter that plays a script: its cookie, its packet size, and
// the fill call (counted from 1) that fails or yields no packet. Each packet
// is `packetBytes` bytes of the call's number.
class ScriptedAudioConverter final : public AudioConverter {
  public:
    struct Script {
        Bytes cookie{};
        bool cookieReadFails = false;
        uint32_t maxOutputPacketSize = 512;
        size_t packetBytes = 100;
        std::optional<int> failAtCall{};
        OSStatus failureStatus = -50;
        std::optional<int> zeroPacketsAtCall{};
    };

    ScriptedAudioConverter(Script script, std::shared_ptr<ConverterRecord> record)
        : script_(std::move(script)), record_(std::move(record)) {}

    OSStatus setEncodeBitRate(uint32_t bitsPerSecond) override {
        record_->encodeBitRate = bitsPerSecond;
        return MediaStatus::noError;
    }
    std::expected<uint32_t, OSStatus> maximumOutputPacketSize() const override { return script_.maxOutputPacketSize; }
    std::expected<uint32_t, OSStatus> magicCookieSize() const override {
        if (script_.cookieReadFails) return std::unexpected(MediaStatus::parameterError);
        return static_cast<uint32_t>(script_.cookie.size());
    }
    std::expected<Bytes, OSStatus> magicCookie() const override { return script_.cookie; }

    OSStatus fillComplexBuffer(const InputProcedure& input, uint32_t& packets, std::span<uint8_t> output,
                               std::span<AudioStreamPacketDescription> descriptions) override {
        const int call = ++record_->fillCalls;
        if (script_.failAtCall == call) return script_.failureStatus;
        uint32_t requested = 480;
        AudioConverterInput given{};
        if (const OSStatus status = input(requested, given); status != MediaStatus::noError) return status;
        std::vector<float> floats(given.byteSize / 4);
        if (given.byteSize > 0) std::memcpy(floats.data(), given.data, given.byteSize);
        record_->inputs.push_back(std::move(floats));
        if (script_.zeroPacketsAtCall == call || packets == 0) {
            packets = 0;
            return MediaStatus::noError;
        }
        const size_t size = std::min(script_.packetBytes, output.size());
        std::fill_n(output.begin(), size, static_cast<uint8_t>(call));
        descriptions[0] = {.startOffset = 0, .dataByteSize = static_cast<uint32_t>(size)};
        packets = 1;
        return MediaStatus::noError;
    }

  private:
    Script script_;
    std::shared_ptr<ConverterRecord> record_;
};

class ScriptedAudioConverterFactory final : public AudioConverterFactory {
  public:
    explicit ScriptedAudioConverterFactory(ScriptedAudioConverter::Script script = {}) : script_(std::move(script)) {}

    std::expected<std::unique_ptr<AudioConverter>, OSStatus> makeConverter(
        const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output) override {
        ++record->made;
        record->input = input;
        record->output = output;
        return std::make_unique<ScriptedAudioConverter>(script_, record);
    }

    std::shared_ptr<ConverterRecord> record = std::make_shared<ConverterRecord>();

  private:
    ScriptedAudioConverter::Script script_;
};

}  // namespace orvane::test
