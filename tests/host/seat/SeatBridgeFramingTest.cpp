#include "host/seat/SeatBridgeFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/ByteOrder.h"
#include "core/wire/InputEvent.h"

namespace orvane {
namespace {

using Envelope = SeatBridgeEnvelope;

Bytes jsonFrame(std::string_view text) {
    Bytes frame;
    appendBigEndian(frame, static_cast<uint32_t>(text.size()));
    frame.insert(frame.end(), text.begin(), text.end());
    return frame;
}

Bytes header(uint32_t value) {
    Bytes bytes;
    appendBigEndian(bytes, value);
    return bytes;
}

// One envelope of every case, with the values that show its fields.
std::vector<Envelope> everyCase() {
    return {
        {Envelope::Auth{.token = "t0k3n", .guestHostName = "guest-mac", .accessibilityGranted = true}},
        {Envelope::AuthResult{.accepted = false, .reason = "Invalid token"}},
        {Envelope::AuthResult{.accepted = true}},
        {Envelope::InputEvent{InputEvent::mouseMoveAbs(0.25f, 0.75f).serialize()}},
        {Envelope::ReleaseAllInputs{}},
        {Envelope::ControlRequest{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", ControlMessage::RequestWindowList{}}},
        {Envelope::ControlResponse{"id-2", ControlMessage::ClipboardText{"hello", 3}}},
        {Envelope::PushControl{ControlMessage::ClipboardText{"你好", 7}}},
        {Envelope::Ping{}},
        {Envelope::Pong{}},
    };
}

std::optional<Envelope> readOne(Bytes bytes, uint64_t limit = SeatBridgeFraming::authenticatedLimit) {
    SeatBridgeFrameBuffer buffer;
    buffer.append(bytes);
    auto next = buffer.next(limit);
    if (!next || !*next) return std::nullopt;
    EXPECT_EQ(buffer.size(), 0u);
    return std::move(**next);
}

TEST(SeatBridgeFramingTest, EveryCaseRoundTripsAndInputTravelsRaw) {
    for (const auto& envelope : everyCase()) {
        SCOPED_TRACE(std::string(envelope.caseName()));
        auto frame = encodeSeatBridgeFrame(envelope);
        ASSERT_TRUE(frame.has_value());
        const uint32_t head = loadBigEndianUInt32(frame->data());
        EXPECT_EQ((head & SeatBridgeFraming::rawInputFlag) != 0, envelope.get<Envelope::InputEvent>() != nullptr);
        EXPECT_EQ(head & ~SeatBridgeFraming::rawInputFlag, frame->size() - 4);
        EXPECT_EQ(readOne(*frame), envelope);
    }
}

TEST(SeatBridgeFramingTest, JsonFormsAreTheWireForms) {
    const std::vector<std::pair<Envelope, std::string>> cases = {
        {{Envelope::Ping{}}, R"({"ping":{}})"},
        {{Envelope::AuthResult{.accepted = true}}, R"({"authResult":{"accepted":true}})"},
        {{Envelope::AuthResult{.accepted = false, .reason = "Invalid token"}},
         R"({"authResult":{"accepted":false,"reason":"Invalid token"}})"},
        {{Envelope::PushControl{ControlMessage::RequestWindowList{}}},
         R"({"pushControl":{"_0":{"requestWindowList":{}}}})"},
    };
    for (const auto& [envelope, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(envelope.encode().value(), text);
    }
}

// Every prefix of a stream of three frames gives nothing past the complete
// ones and leaves the rest buffered; the rest then completes them in order.
TEST(SeatBridgeFramingTest, CutAtEveryByteBoundary) {
    const auto cases = everyCase();
    Bytes stream;
    for (size_t i = 0; i < 3; ++i) {
        auto frame = encodeSeatBridgeFrame(cases[i + 2]).value();
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        SeatBridgeFrameBuffer buffer;
        std::vector<Envelope> read;
        auto drain = [&] {
            while (true) {
                auto next = buffer.next(SeatBridgeFraming::authenticatedLimit);
                ASSERT_TRUE(next.has_value());
                if (!*next) return;
                read.push_back(std::move(**next));
            }
        };
        buffer.append(ByteView(stream).first(cut));
        drain();
        const size_t before = read.size();
        buffer.append(ByteView(stream).subspan(cut));
        drain();
        ASSERT_EQ(read.size(), 3u);
        EXPECT_LE(before, 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(read[i], cases[i + 2]);
        EXPECT_EQ(buffer.size(), 0u);
    }
}

TEST(SeatBridgeFramingTest, SizeRules) {
    struct Case {
        const char* name;
        Bytes bytes;
        uint64_t limit;
        std::optional<std::string> error;  // none: a frame is read
    };
    const std::string ping = R"({"ping":{}})";
    std::string big16384 = R"({"ping":{"pad":")";
    big16384 += std::string(16384 - big16384.size() - 3, 'x') + R"("}})";
    std::string big16385 = big16384;
    big16385.insert(10, "y");
    const std::vector<Case> cases = {
        {"zero header", header(0), 16384, "Seat bridge frame size invalid (0 bytes, limit 16384)"},
        {"empty raw input", header(0x8000'0000u), 16384, std::nullopt},
        {"exactly at the limit", jsonFrame(big16384), 16384, std::nullopt},
        {"one over, header alone", header(16385), 16384, "Seat bridge frame size invalid (16385 bytes, limit 16384)"},
        {"one over, whole", jsonFrame(big16385), 16384, "Seat bridge frame size invalid (16385 bytes, limit 16384)"},
        {"raw input over the limit", header(0x8000'0000u | 16385), 16384,
         "Seat bridge frame size invalid (16385 bytes, limit 16384)"},
        {"limit 0 acts as 1", header(2), 0, "Seat bridge frame size invalid (2 bytes, limit 1)"},
        {"limit 0 lets one byte through",
         [] {
             auto b = header(0x8000'0001u);
             b.push_back(1);
             return b;
         }(),
         0, std::nullopt},
        {"64 MiB passes after authentication", header(67'108'864), SeatBridgeFraming::authenticatedLimit, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeatBridgeFrameBuffer buffer;
        buffer.append(c.bytes);
        const size_t before = buffer.size();
        auto next = buffer.next(c.limit);
        if (c.error) {
            ASSERT_FALSE(next.has_value());
            EXPECT_EQ(next.error().kind, SeatBridgeFrameError::Kind::frameSize);
            EXPECT_EQ(message(next.error()), *c.error);
            EXPECT_EQ(buffer.size(), before);  // a size error consumes nothing
        } else {
            ASSERT_TRUE(next.has_value()) << message(next.error());
        }
    }
    EXPECT_EQ(readOne(header(0x8000'0000u)), Envelope{Envelope::InputEvent{}});
}

TEST(SeatBridgeFramingTest, TopLevelKeyRules) {
    struct Case {
        std::string text;
        std::optional<Envelope> decoded;  // none: a decoding error
    };
    const std::vector<Case> cases = {
        {"{}", std::nullopt},
        {R"({"other":{}})", std::nullopt},
        {R"({"ping":{},"pong":{}})", std::nullopt},
        {R"({"ping":{},"other":1})", Envelope{Envelope::Ping{}}},
        {R"({"ping":null})", std::nullopt},
        {R"({"ping":{"anything":[1,2]}})", Envelope{Envelope::Ping{}}},
        {R"({"authResult":{"accepted":true,"reason":null}})", Envelope{Envelope::AuthResult{.accepted = true}}},
        {R"({"authResult":{"reason":"x"}})", std::nullopt},
        {R"({"auth":{"token":"t","guestHostName":"g"}})", std::nullopt},
        {R"({"auth":{"token":"t","guestHostName":"g","accessibilityGranted":"yes"}})", std::nullopt},
        {R"({"inputEvent":{"_0":"AT6AAAA/QAAA"}})",
         Envelope{Envelope::InputEvent{InputEvent::mouseMoveAbs(0.25f, 0.75f).serialize()}}},
        {R"({"pushControl":{"_0":{"noSuchCase":{}}}})", std::nullopt},
        {R"({"controlRequest":{"requestID":"1"}})", std::nullopt},
        {"[]", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SeatBridgeFrameBuffer buffer;
        buffer.append(jsonFrame(c.text));
        buffer.append(jsonFrame(R"({"pong":{}})"));
        auto next = buffer.next(SeatBridgeFraming::authenticatedLimit);
        if (c.decoded) {
            ASSERT_TRUE(next.has_value()) << message(next.error());
            EXPECT_EQ(**next, *c.decoded);
        } else {
            ASSERT_FALSE(next.has_value());
            EXPECT_EQ(next.error().kind, SeatBridgeFrameError::Kind::decoding);
        }
        // The bad frame is gone either way; the next one follows.
        auto after = buffer.next(SeatBridgeFraming::authenticatedLimit);
        ASSERT_TRUE(after.has_value() && after->has_value());
        EXPECT_EQ(**after, Envelope{Envelope::Pong{}});
    }
    SeatBridgeFrameBuffer buffer;
    buffer.append(jsonFrame("{}"));
    EXPECT_EQ(message(buffer.next(100).error()), "Invalid number of keys found, expected one.");
}

}  // namespace
}  // namespace orvane
