#include "core/control/StreamModel.h"

#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace {

TEST(StreamModelTest, VideoCodecRawValuesAndCaptions) {
    struct Case {
        VideoCodecType codec;
        uint8_t raw;
        std::string_view caption;
    };
    const Case cases[] = {
        {VideoCodecType::hevcMain42210, 1, "HEVC 10-bit 4:2:2 (文字极致锐利)"},
        {VideoCodecType::hevcMain10, 2, "HEVC 10-bit (HDR 影音)"},
        {VideoCodecType::hevcMain, 3, "HEVC 8-bit (省流均衡)"},
        {VideoCodecType::h264High, 4, "H.264 (极速兼容)"},
    };
    ASSERT_EQ(allVideoCodecTypes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(allVideoCodecTypes[i], cases[i].codec);
        EXPECT_EQ(rawValue(cases[i].codec), cases[i].raw);
        EXPECT_EQ(videoCodecTypeFromRaw(cases[i].raw), cases[i].codec);
        EXPECT_EQ(displayName(cases[i].codec), cases[i].caption);
    }
    for (int raw : {0, 5, 255}) EXPECT_FALSE(videoCodecTypeFromRaw(static_cast<uint8_t>(raw))) << raw;
}

TEST(StreamModelTest, AudioCodecRawValuesStartAtZero) {
    struct Case {
        AudioCodecType codec;
        uint8_t raw;
        std::string_view caption;
    };
    const Case cases[] = {
        {AudioCodecType::none, 0, "关闭音频"},
        {AudioCodecType::aacELD, 1, "AAC-ELD (外网低延迟影音)"},
        {AudioCodecType::lpcm16, 2, "LPCM 16-bit 无损 (局域网)"},
        {AudioCodecType::lpcm24, 3, "LPCM 24-bit 原生母带 (电视/Hi-Fi)"},
    };
    ASSERT_EQ(allAudioCodecTypes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(allAudioCodecTypes[i], cases[i].codec);
        EXPECT_EQ(rawValue(cases[i].codec), cases[i].raw);
        EXPECT_EQ(audioCodecTypeFromRaw(cases[i].raw), cases[i].codec);
        EXPECT_EQ(displayName(cases[i].codec), cases[i].caption);
    }
    for (int raw : {4, 255}) EXPECT_FALSE(audioCodecTypeFromRaw(static_cast<uint8_t>(raw))) << raw;
}

TEST(StreamModelTest, CaptureModeNamesAndCaptions) {
    struct Case {
        CaptureMode mode;
        std::string_view name;
        std::string_view caption;
    };
    const Case cases[] = {
        {CaptureMode::virtualMirror, "virtualMirror", "Retina 主屏 (满屏接管)"},
        {CaptureMode::isolatedSeat, "isolatedSeat", "独立席位 Mac (零干扰)"},
        {CaptureMode::virtualDisplay, "virtualDisplay", "Retina 拓展 (纯副屏)"},
        {CaptureMode::appStage, "appStage", "单应用手机适配"},
        {CaptureMode::singleWindow, "singleWindow", "原位单窗口"},
        {CaptureMode::physicalDisplay, "physicalDisplay", "物理屏幕 (纯复制)"},
        {CaptureMode::trackpadOnly, "trackpadOnly", "Tavrolink 触控板"},
    };
    ASSERT_EQ(allCaptureModes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(allCaptureModes[i], cases[i].mode);
        EXPECT_EQ(toString(cases[i].mode), cases[i].name);
        EXPECT_EQ(captureModeFromString(cases[i].name), cases[i].mode);
        EXPECT_EQ(displayName(cases[i].mode), cases[i].caption);
    }
    EXPECT_EQ(primaryCaptureModes,
              (std::array{CaptureMode::virtualMirror, CaptureMode::physicalDisplay, CaptureMode::virtualDisplay}));
    for (std::string_view bad : {"VirtualMirror", "appstage", " appStage", "appStage ", ""}) {
        EXPECT_FALSE(captureModeFromString(bad)) << bad;
    }
}

TEST(StreamModelTest, DeviceClassAndPresetNames) {
    for (auto [value, name] :
         {std::pair{ClientDeviceClass::iPad, "iPad"}, std::pair{ClientDeviceClass::iPhone, "iPhone"},
          std::pair{ClientDeviceClass::mac, "mac"}}) {
        EXPECT_EQ(toString(value), name);
        EXPECT_EQ(clientDeviceClassFromString(name), value);
    }
    for (std::string_view bad : {"ipad", "Mac", "IPHONE", ""}) EXPECT_FALSE(clientDeviceClassFromString(bad)) << bad;

    struct Case {
        QualityPreset preset;
        std::string_view name;
        std::string_view caption;
    };
    const Case cases[] = {
        {QualityPreset::ultraLowLatencyGame, "ultraLowLatencyGame", "游戏零延迟 (120Hz)"},
        {QualityPreset::productivitySharpText, "productivitySharpText", "办公代码锐利 (4:2:2)"},
        {QualityPreset::cinemaHDR, "cinemaHDR", "影音高帧 HDR"},
        {QualityPreset::cellularDataSaver, "cellularDataSaver", "5G 省流稳连"},
        {QualityPreset::custom, "custom", "自定义"},
    };
    ASSERT_EQ(allQualityPresets.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(allQualityPresets[i], cases[i].preset);
        EXPECT_EQ(toString(cases[i].preset), cases[i].name);
        EXPECT_EQ(qualityPresetFromString(cases[i].name), cases[i].preset);
        EXPECT_EQ(displayName(cases[i].preset), cases[i].caption);
    }
    EXPECT_FALSE(qualityPresetFromString("Custom"));
}

TEST(StreamModelTest, JsonFormsAreNumbersForCodecsAndNamesOtherwise) {
    using json::Json;
    EXPECT_EQ(json::encode(VideoCodecType::hevcMain10), Json(2));
    EXPECT_EQ(json::encode(AudioCodecType::none), Json(0));
    EXPECT_EQ(json::encode(CaptureMode::appStage), Json("appStage"));
    EXPECT_EQ(json::encode(ClientDeviceClass::iPhone), Json("iPhone"));
    EXPECT_EQ(json::encode(QualityPreset::cinemaHDR), Json("cinemaHDR"));

    EXPECT_EQ(json::decode<VideoCodecType>(Json(1)), VideoCodecType::hevcMain42210);
    for (Json bad : {Json(0), Json(5), Json(256), Json(-1), Json("2"), Json(2.5)}) {
        EXPECT_FALSE(json::decode<VideoCodecType>(bad)) << bad.dump();
    }
    EXPECT_FALSE(json::decode<AudioCodecType>(Json(4)));
    EXPECT_FALSE(json::decode<CaptureMode>(Json("AppStage")));
    EXPECT_FALSE(json::decode<CaptureMode>(Json(1)));
}

}  // namespace
}  // namespace orvane
