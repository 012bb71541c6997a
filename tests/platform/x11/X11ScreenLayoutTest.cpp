// The screen record read back from the data folder, and the scaling a
// mirrored output is given.

#include "platform/x11/X11ScreenLayout.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/x11/X11RandrLayout.h"

namespace orvane {
namespace {

ByteView layoutTextBytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

const X11ScreenLayout recordedLayout{.display = ":7",
                                     .widthPixels = 4340,
                                     .heightPixels = 1668,
                                     .widthMm = 1137,
                                     .heightMm = 437,
                                     .crtcs = {{.crtc = 63,
                                                .mode = 94,
                                                .outputs = {78},
                                                .transform = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536},
                                                .filter = "bilinear"}},
                                     .monitors = {{.name = "probe", .x = 1920, .width = 2420, .height = 1668}},
                                     .madeModes = {{.mode = 400, .name = "m", .outputs = {78}}}};

TEST(X11ScreenLayoutTest, ARecordReadsBackAsWritten) {
    const auto bytes = X11ScreenLayout::encode(recordedLayout);
    ASSERT_TRUE(bytes);
    const auto decoded = X11ScreenLayout::decode(*bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, recordedLayout);
}

TEST(X11ScreenLayoutTest, AnUnsoundRecordIsRefusedWhole) {
    const std::string text(reinterpret_cast<const char*>(X11ScreenLayout::encode(recordedLayout)->data()),
                           X11ScreenLayout::encode(recordedLayout)->size());
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = text;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    std::string manyCrtcs = R"({"display":":7","widthPixels":1,"heightPixels":1,"widthMm":1,"heightMm":1,"crtcs":[)";
    for (int i = 0; i < 65; ++i)
        manyCrtcs += std::string(i ? "," : "") +
                     R"({"crtc":1,"mode":0,"x":0,"y":0,"rotation":1,"outputs":[],"transform":[],"filter":""})";
    manyCrtcs += R"(],"monitors":[],"madeModes":[]})";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not JSON", "{"},
        {"a width past 16 bits", replaced("\"widthPixels\":4340", "\"widthPixels\":70000")},
        {"a negative CRTC", replaced("\"crtc\":63", "\"crtc\":-1")},
        {"a transform of eight values", replaced("65536,0,0,0,65536,0,0,0,65536", "65536,0,0,0,65536,0,0,0")},
        {"a missing monitor list", replaced("\"monitors\"", "\"monitorz\"")},
        {"65 CRTCs", manyCrtcs},
        {"more than 64 KiB", text + std::string(X11ScreenLayout::maxFileBytes, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(X11ScreenLayout::decode(layoutTextBytes(c.text)));
    }
}

TEST(X11ScreenLayoutTest, TheScalingMapsTheRegionOntoTheMode) {
    const struct {
        uint16_t width, height, modeWidth, modeHeight, rotation;
        int32_t across, down;
    } cases[] = {
        {2420, 1668, 1920, 1080, 1, 82603, 101217},  // 2420/1920 and 1668/1080 in 16.16
        {1920, 1080, 1920, 1080, 1, 65536, 65536},
        {1080, 1920, 1920, 1080, 2, 65536, 65536},  // a quarter turn swaps the mode's sides
        {960, 540, 1920, 1080, 1, 32768, 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " rotation " << c.rotation);
        const auto transform = scalingTransform(c.width, c.height, c.modeWidth, c.modeHeight, c.rotation);
        EXPECT_EQ(transform, (std::vector<int32_t>{c.across, 0, 0, 0, c.down, 0, 0, 0, 65536}));
    }
}

}  // namespace
}  // namespace orvane
