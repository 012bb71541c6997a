#include "core/wire/InputEvent.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/common/ByteOrder.h"

namespace orvane {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

InputEvent sampleGamepad() {
    return InputEvent::gamepadState({.buttons = GamepadButtons{GamepadButtons::a | GamepadButtons::dpadUp},
                                     .leftTrigger = 0x10,
                                     .rightTrigger = 0xFF,
                                     .leftThumbX = -32768,
                                     .leftThumbY = 32767,
                                     .rightThumbX = -1,
                                     .rightThumbY = 0x0102,
                                     .flags = GamepadFlags{GamepadFlags::releaseAll},
                                     .seq = 0xBEEF});
}

struct Vector {
    const char* what;
    InputEvent event;
    Bytes wire;
};

// One annotated vector per case: serialising gives the bytes, parsing gives
// the event back, and every shorter prefix parses to nothing.
std::vector<Vector> vectors() {
    return {
        {"mouseMoveAbs",
         InputEvent::mouseMoveAbs(0.25f, 0.75f),
         {0x01, 0x3E, 0x80, 0x00, 0x00, 0x3F, 0x40, 0x00, 0x00}},
        {"mouseMoveRel", InputEvent::mouseMoveRel(-2.0f, 1.0f), {0x02, 0xC0, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00}},
        {"mouseButton",
         InputEvent::mouseButton(1, true, 0.5f, 1.0f, 2),
         {0x03, 0x01, 0x01, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x02}},
        {"scroll without position",
         InputEvent::scroll(0.5f, -0.5f, true, 4),
         {0x04, 0x3F, 0x00, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x00, 0x01, 0x04}},
        {"scroll with position",
         InputEvent::scroll(0.5f, -0.5f, false, 1, 1.0f, 0.0f),
         {0x04, 0x3F, 0x00, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00}},
        {"magnify", InputEvent::magnify(0.5f), {0x05, 0x3F, 0x00, 0x00, 0x00}},
        {"keyEvent",
         InputEvent::keyEvent(0x0024, true, KeyModifiers{KeyModifiers::command | KeyModifiers::shift}),
         {0x06, 0x00, 0x24, 0x01, 0x00, 0x00, 0x00, 0x03}},
        {"unicodeText", InputEvent::unicodeText("h\xC3\xA9"), {0x07, 0x00, 0x03, 0x68, 0xC3, 0xA9}},
        {"quickAction", InputEvent::quickAction(QuickMacAction::exitFullScreen), {0x08, 29}},
        {"windowResizeDelta",
         InputEvent::windowResizeDelta(1.0f, -1.0f),
         {0x09, 0x3F, 0x80, 0x00, 0x00, 0xBF, 0x80, 0x00, 0x00}},
        {"windowDragScale",
         InputEvent::windowDragScale(0.0f, 1.0f, 2.0f),
         {0x0A, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}},
        {"gamepadState",
         sampleGamepad(),
         {0x0B, 0x10, 0x01, 0x10, 0xFF, 0x80, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x02, 0xBE, 0xEF}},
        {"gamepadControl", InputEvent::gamepadControl(true, GamepadProfile::dualShock4), {0x0C, 0x01, 0x01}},
    };
}

TEST(InputEventTest, EveryCaseHasItsWireFormAndRoundTrips) {
    for (const auto& v : vectors()) {
        EXPECT_EQ(v.event.serialize(), v.wire) << v.what;
        EXPECT_EQ(InputEvent::deserialize(v.wire), v.event) << v.what;
        Bytes padded = v.wire;
        padded.push_back(0x99);
        if (v.event.typeByte() != 4) {
            EXPECT_EQ(InputEvent::deserialize(padded), v.event) << v.what << " + trailing";
        }
    }
}

TEST(InputEventTest, EveryShorterPrefixParsesToNothing) {
    for (const auto& v : vectors()) {
        // A scroll with a position is complete at 11 bytes already.
        const size_t complete = v.event.typeByte() == 4 ? 11 : v.wire.size();
        for (size_t cut = 0; cut < complete; ++cut) {
            EXPECT_EQ(InputEvent::deserialize(ByteView(v.wire).first(cut)), std::nullopt)
                << v.what << " cut at " << cut;
        }
    }
}

TEST(InputEventTest, ScrollPositionIsSentOnlyInsideTheUnitSquare) {
    struct Case {
        float x, y;
        size_t length;
    };
    for (auto c : {Case{1.0f, 0.0f, 19}, Case{1.01f, 0.5f, 11}, Case{0.5f, -1.0f, 11}, Case{nan, 0.5f, 11},
                   Case{0.5f, inf, 11}}) {
        const Bytes wire = InputEvent::scroll(1, 1, false, 0, c.x, c.y).serialize();
        EXPECT_EQ(wire.size(), c.length) << c.x << "," << c.y;
        auto parsed = InputEvent::deserialize(wire);
        ASSERT_TRUE(parsed);
        const auto& scroll = std::get<InputEvent::Scroll>(parsed->value);
        if (c.length == 11) {
            EXPECT_EQ(std::pair(scroll.x, scroll.y), std::pair(-1.0f, -1.0f));
        }
    }
}

TEST(InputEventTest, OutOfRangeScrollPositionReadsAsNoPosition) {
    Bytes wire = InputEvent::scroll(1, 1, false, 0, 0.5f, 0.5f).serialize();
    storeBigEndian(wire.data() + 11, std::bit_cast<uint32_t>(2.0f));
    storeBigEndian(wire.data() + 15, std::bit_cast<uint32_t>(2.0f));
    auto parsed = InputEvent::deserialize(wire);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed, InputEvent::scroll(1, 1, false, 0));
    // 12 to 18 bytes: the partial position is ignored.
    EXPECT_EQ(InputEvent::deserialize(ByteView(wire).first(15)), InputEvent::scroll(1, 1, false, 0));
}

TEST(InputEventTest, MalformedValuesParseToNothing) {
    auto withFloat = [](InputEvent event, size_t at, float value) {
        Bytes wire = event.serialize();
        storeBigEndian(wire.data() + at, std::bit_cast<uint32_t>(value));
        return wire;
    };
    struct Case {
        const char* what;
        Bytes wire;
    };
    const Case cases[] = {
        {"type 0", {0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"type 13", {0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"abs x NaN", withFloat(InputEvent::mouseMoveAbs(0, 0), 1, nan)},
        {"rel dy inf", withFloat(InputEvent::mouseMoveRel(0, 0), 5, inf)},
        {"button y NaN", withFloat(InputEvent::mouseButton(0, true, 0, 0, 1), 7, nan)},
        {"scroll dx -inf", withFloat(InputEvent::scroll(0, 0, false, 0), 1, -inf)},
        {"magnify NaN", withFloat(InputEvent::magnify(0), 1, nan)},
        {"resize dh NaN", withFloat(InputEvent::windowResizeDelta(0, 0), 5, nan)},
        {"drag dx inf", withFloat(InputEvent::windowDragScale(0, 0, 1), 1, inf)},
        {"drag scale 0", withFloat(InputEvent::windowDragScale(0, 0, 1), 9, 0.0f)},
        {"drag scale -1", withFloat(InputEvent::windowDragScale(0, 0, 1), 9, -1.0f)},
        {"drag scale NaN", withFloat(InputEvent::windowDragScale(0, 0, 1), 9, nan)},
        {"quick action 0", {0x08, 0}},
        {"quick action 30", {0x08, 30}},
        {"gamepad profile 2", {0x0C, 1, 2}},
        {"text length 10, 9 bytes", {0x07, 0x00, 0x0A, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}},
        {"text lone continuation", {0x07, 0x00, 0x01, 0x80}},
        {"text overlong slash", {0x07, 0x00, 0x02, 0xC0, 0xAF}},
        {"text surrogate", {0x07, 0x00, 0x03, 0xED, 0xA0, 0x80}},
        {"text above U+10FFFF", {0x07, 0x00, 0x04, 0xF4, 0x90, 0x80, 0x80}},
        {"text cut sequence", {0x07, 0x00, 0x02, 0xE2, 0x82}},
    };
    for (const auto& c : cases) EXPECT_EQ(InputEvent::deserialize(c.wire), std::nullopt) << c.what;
}

TEST(InputEventTest, LenientValues) {
    EXPECT_EQ(InputEvent::deserialize(Bytes{0x0C, 7, 0}), InputEvent::gamepadControl(true, GamepadProfile::xbox360));
    EXPECT_EQ(InputEvent::deserialize(Bytes{0x08, 1}), InputEvent::quickAction(QuickMacAction::missionControl));
    const auto allBits = InputEvent::keyEvent(0xFFFF, true, KeyModifiers{0xFFFFFFFF});
    EXPECT_EQ(InputEvent::deserialize(allBits.serialize()), allBits);
    EXPECT_EQ(InputEvent::deserialize(Bytes{0x06, 0, 1, 0x80, 0, 0, 0, 0}),
              InputEvent::keyEvent(1, true, KeyModifiers{}));
}

std::string textOf(const Bytes& wire) {
    const uint16_t count = *readBigEndianUInt16(wire, 1);
    EXPECT_EQ(wire.size(), 3u + count);
    return toString(ByteView(wire).subspan(3));
}

TEST(InputEventTest, TextIsCutAtAScalarBoundaryWithin1000Bytes) {
    const std::string ascii999(999, 'a');
    struct Case {
        const char* what;
        std::string text;
        std::string sent;
    };
    const Case cases[] = {
        {"999 ASCII + e-acute", ascii999 + "\xC3\xA9", ascii999},
        {"1000 ASCII", std::string(1000, 'b'), std::string(1000, 'b')},
        {"998 ASCII + emoji", std::string(998, 'c') + "\xF0\x9F\x98\x80", std::string(998, 'c')},
        {"997 ASCII + e-acute", std::string(997, 'd') + "\xC3\xA9", std::string(997, 'd') + "\xC3\xA9"},
        {"2000 ASCII", std::string(2000, 'e'), std::string(1000, 'e')},
        {"ill-formed byte",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& c : cases) {
        const Bytes wire = InputEvent::unicodeText(c.text).serialize();
        EXPECT_EQ(textOf(wire), c.sent) << c.what;
        EXPECT_TRUE(InputEvent::deserialize(wire)) << c.what;
    }
}

// The texts of `events`, each as the wire carries it.
std::vector<std::string> sentTexts(const std::vector<InputEvent>& events) {
    std::vector<std::string> texts;
    for (const auto& event : events) texts.push_back(textOf(event.serialize()));
    return texts;
}

TEST(InputEventTest, LongTextSplitsIntoEventsTheWireCarriesWhole) {
    std::string text = "a";
    for (int i = 0; i < 249; ++i) text += "a\u00E9\u20AC\U0001F600";  // 1 + 2 + 3 + 4 bytes
    text += "\u00E9\u20AC\U0001F600";
    ASSERT_EQ(text.size(), 2500u);

    const auto events = InputEvent::unicodeTextEvents(text);
    ASSERT_EQ(events.size(), 3u);
    std::string joined;
    for (const auto& sent : sentTexts(events)) {
        EXPECT_LE(sent.size(), InputEvent::maxTextBytes);
        joined += sent;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(sentTexts(events)[0].size(), 997u);  // the emoji at 997 would pass 1000

    EXPECT_EQ(InputEvent::unicodeTextEvents(std::string(1000, 'x')),
              std::vector{InputEvent::unicodeText(std::string(1000, 'x'))});
    EXPECT_TRUE(InputEvent::unicodeTextEvents("").empty());
    // 400 ill-formed bytes become 1200 bytes of U+FFFD: two events, nothing cut.
    const auto replaced = InputEvent::unicodeTextEvents(std::string(400, '\xFF'));
    ASSERT_EQ(replaced.size(), 2u);
    EXPECT_EQ(sentTexts(replaced)[0].size() + sentTexts(replaced)[1].size(), 1200u);
}

TEST(InputEventTest, ReaderAcceptsTextBeyondTheWritersCap) {
    Bytes wire = {0x07, 0x07, 0xD0};  // 2000 bytes
    const std::string text(2000, 'x');
    wire.insert(wire.end(), text.begin(), text.end());
    EXPECT_EQ(InputEvent::deserialize(wire), InputEvent::unicodeText(text));
}

TEST(InputEventTest, RedundantSendMarksDiscreteEvents) {
    for (const auto& v : vectors()) {
        const uint8_t type = v.event.typeByte();
        const bool critical = type == 3 || type == 6 || type == 7 || type == 8 || type == 10 || type == 12;
        EXPECT_EQ(v.event.isDiscreteCriticalForRedundantSend(), critical) << v.what;
    }
}

TEST(QuickMacActionTest, RawValuesRunFromOneTo29) {
    EXPECT_EQ(rawValue(QuickMacAction::missionControl), 1);
    EXPECT_EQ(quickMacActionFromRaw(29), QuickMacAction::exitFullScreen);
    EXPECT_EQ(quickMacActionFromRaw(0), std::nullopt);
    EXPECT_EQ(quickMacActionFromRaw(30), std::nullopt);
    const auto all = allQuickMacActions();
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(rawValue(all[i]), i + 1);
    EXPECT_EQ(gamepadProfileFromRaw(1), GamepadProfile::dualShock4);
    EXPECT_EQ(gamepadProfileFromRaw(2), std::nullopt);
}

}  // namespace
}  // namespace orvane
