#include "core/control/ControlMessage.h"

#include <gtest/gtest.h>

#include <set>

#include "core/common/JsonCodingDetail.h"

namespace orvane {

// Readable failures: a message prints as its JSON text.
void PrintTo(const ControlMessage& message, std::ostream* out) {
    auto text = message.encode();
    *out << (text ? *text : std::string(message.caseName()) + " (not encodable)");
}

namespace control_message_test {
namespace {

using json::DecodingErrorKind;
using json::Json;
using M = ControlMessage;

constexpr std::string_view wrongKeyCount = "Invalid number of keys found, expected one.";

DisplayInfo sampleDisplay() {
    DisplayInfo display{.displayID = 4294967295u,
                        .name = "内建显示器",
                        .width = 3024,
                        .height = 1964,
                        .scaleFactor = 2.0,
                        .refreshRate = 120,
                        .isMain = true,
                        .isVirtual = false,
                        .originX = -1440.5,
                        .originY = std::nullopt};
    return display;
}

WindowInfo sampleWindow() {
    return {.windowID = 77,
            .appName = "Notes",
            .title = "",
            .bundleID = "com.example.notes",
            .frameX = -10.25,
            .frameY = 30,
            .width = 800,
            .height = 600,
            .isOnScreen = true};
}

ClientCapabilities sampleCapabilities() {
    return {.deviceName = "iPad",
            .deviceClass = ClientDeviceClass::iPad,
            .screenWidthPx = 2732,
            .screenHeightPx = 2048,
            .scaleFactor = 2,
            .maxRefreshRate = 120,
            .supportedCodecs = {VideoCodecType::h264High, VideoCodecType::hevcMain10},
            .supportsHDR = true,
            .handshakeTimestampMs = 1700000000123,
            .supportsControlAEAD = std::nullopt};
}

StreamConfig sampleConfig() {
    StreamConfig config;
    config.mode = CaptureMode::appStage;
    config.appBundleID = "com.example.notes";
    config.windowID = 12;
    config.controlAEADEnabled = true;
    return config;
}

MacMenuItem sampleMenu() {
    MacMenuItem child{.id = "0.0", .title = "New", .shortcut = "⌘N", .isEnabled = true};
    return {.id = "0", .title = "File", .isEnabled = true, .children = {child}};
}

IsolatedSeatStatus sampleSeatStatus() {
    return {IsolatedSeatState::downloadingIPSW, 0.25, "下载中", 4, 8, 64, false, true, {}, false, 1024, 13000, 0, 0};
}

LanLinkMetrics sampleLinkMetrics() {
    LanLinkMetrics metrics;
    metrics.rawWireLoss = 0.01;
    metrics.effectiveFrameDropRate = 0.001;
    metrics.fecRecoveryRate = 0.5;
    metrics.rttP90Ms = 4.5;
    metrics.rttBaselineP10Ms = 1.25;
    metrics.jitterP90Ms = 0.75;
    metrics.maxStallMs = 33;
    metrics.metricsValid = true;
    return metrics;
}

struct Sample {
    std::string_view name;  // the JSON case name the message must carry
    ControlMessage message;
};

// One message of every case, in declaration order, with extreme or unusual values where
// they matter (widest integers, negative Ints, absent and present optionals, CJK text).
std::vector<Sample> sampleOfEveryCase() {
    const Bytes proof(32, 0xAB);
    return {
        {"hello", M::Hello{.deviceName = "小明的 iPad",
                           .authHMAC = proof,
                           .nonce = Bytes(16, 1),
                           .clientUDPPort = 65535,
                           .capabilities = sampleCapabilities()}},
        {"welcome", M::Welcome{.hostName = "Mac",
                               .sessionID = "s-1",
                               .sessionKeySalt = Bytes(32, 7),
                               .negotiatedConfig = sampleConfig(),
                               .displays = {sampleDisplay()},
                               .windows = {sampleWindow(), sampleWindow()},
                               .supportedCodecs = {VideoCodecType::hevcMain42210, VideoCodecType::h264High},
                               .udpPort = 9471}},
        {"authRejected", M::AuthRejected{.reason = "bad proof"}},
        {"sessionReplaced", M::SessionReplaced{.byDeviceName = "iPhone"}},
        {"startStream", M::StartStream{.config = sampleConfig()}},
        {"updateStreamConfig", M::UpdateStreamConfig{.config = StreamConfig{}}},
        {"pauseStream", M::PauseStream{}},
        {"stopStream", M::StopStream{}},
        {"requestKeyframe", M::RequestKeyframe{.reason = "decoder reset"}},
        {"requestDisplayList", M::RequestDisplayList{}},
        {"displayList", M::DisplayList{.displays = {sampleDisplay()}}},
        {"requestWindowList", M::RequestWindowList{}},
        {"windowList", M::WindowList{.windows = {sampleWindow()}}},
        {"requestAppCatalog", M::RequestAppCatalog{}},
        {"appCatalog", M::AppCatalog{.apps = {{.bundleID = "a",
                                               .name = "A",
                                               .isRunning = true,
                                               .windowCount = -1,
                                               .primaryWindowID = 0,
                                               .iconPNG = Bytes{0x89}}}}},
        {"focusOrLaunchApp", M::FocusOrLaunchApp{.bundleID = "a",
                                                 .windowID = 4294967295u,
                                                 .targetWidthPx = 2732,
                                                 .targetHeightPx = 2048,
                                                 .scaleFactor = 2,
                                                 .useVirtualStage = true}},
        {"setSplitStage", M::SetSplitStage{.leftBundleID = "l",
                                           .rightBundleID = "r",
                                           .splitRatio = 0.9,
                                           .targetWidthPx = 100,
                                           .targetHeightPx = 50,
                                           .scaleFactor = 1.5}},
        {"resizeWindow", M::ResizeWindow{.windowID = 4294967295u, .width = -5, .height = 9, .focus = true}},
        {"beginWindowManipulation", M::BeginWindowManipulation{.requestID = UINT64_MAX}},
        {"windowManipulationState", M::WindowManipulationState{.status = {.requestID = 3,
                                                                          .canMove = true,
                                                                          .width = 1.5,
                                                                          .height = 2,
                                                                          .screenWidth = 1440,
                                                                          .screenHeight = 900,
                                                                          .appName = "A"}}},
        {"endWindowManipulation", M::EndWindowManipulation{}},
        {"setTaskbarAutoHide", M::SetTaskbarAutoHide{.enabled = true}},
        {"taskbarAutoHideState", M::TaskbarAutoHideState{.enabled = false}},
        {"closeAppWindow", M::CloseAppWindow{.bundleID = "a"}},
        {"requestWindowRail", M::RequestWindowRail{}},
        {"windowRailSnapshot", M::WindowRailSnapshot{.snapshot = {.entries = {{.id = "wid:1",
                                                                               .windowNumber = 1,
                                                                               .bundleID = "b",
                                                                               .appName = "B",
                                                                               .title = "T",
                                                                               .isOnScreen = true}},
                                                                  .activeIndex = 0,
                                                                  .locked = true}}},
        {"focusWindowRailItem", M::FocusWindowRailItem{.id = "pid:12:main"}},
        {"closeWindowRailItem", M::CloseWindowRailItem{.id = "wid:1"}},
        {"focusStateChanged", M::FocusStateChanged{.state = {.isEditableText = true,
                                                             .role = "AXTextArea",
                                                             .appBundleID = "b",
                                                             .appName = "B",
                                                             .selectedText = "选中"}}},
        {"requestMenuBar", M::RequestMenuBar{.bundleID = "com.example.notes"}},
        {"menuBarTree", M::MenuBarTree{.appName = "Notes", .bundleID = "b", .menus = {sampleMenu(), sampleMenu()}}},
        {"invokeMenuItem", M::InvokeMenuItem{.bundleID = "b", .menuPathID = "0.0"}},
        {"listFiles", M::ListFiles{.directoryPath = "/Users/me", .includeThumbnails = true}},
        {"fileList", M::FileList{.directoryPath = "/Users/me",
                                 .parentPath = "/Users",
                                 .entries = {{.path = "/Users/me/a.png",
                                              .name = "a.png",
                                              .isImage = true,
                                              .sizeBytes = INT64_MAX,
                                              .modifiedAt = json::dateFromSecondsSinceReferenceDate(-86400.5),
                                              .thumbnailJPEG = Bytes{1, 2}}}}},
        {"requestFileData", M::RequestFileData{.path = "/a", .maxDimensionPx = 1024}},
        {"fileDataResponse",
         M::FileDataResponse{
             .path = "/a", .fileName = "a", .mimeType = "text/plain", .data = Bytes{}, .error = "partial"}},
        {"uploadFileToMac",
         M::UploadFileToMac{
             .destinationDirectory = "/tmp", .fileName = "x.bin", .data = Bytes{0, 255}, .openAfterSave = true}},
        {"uploadFileResult", M::UploadFileResult{.savedPath = "/tmp/x.bin"}},
        {"putFilesOnClipboard", M::PutFilesOnClipboard{.paths = {"/a", "/b"}, .autoPaste = true}},
        {"pasteClipboardImage", M::PasteClipboardImage{.data = Bytes{1, 2, 3}, .mimeType = "image/png"}},
        {"streamStatusError", M::StreamStatusError{.message = "屏幕录制权限未开启"}},
        {"requestIsolatedSeatStatus", M::RequestIsolatedSeatStatus{}},
        {"isolatedSeatStatus", M::IsolatedSeatStatus{.status = sampleSeatStatus()}},
        {"controlIsolatedSeat", M::ControlIsolatedSeat{.action = IsolatedSeatAction::clearIPSWCache}},
        {"clipboardText", M::ClipboardText{.text = "hi\n\"there\"", .changeCount = INT64_MIN}},
        {"clipboardImage", M::ClipboardImage{.data = Bytes{9}, .mimeType = "image/jpeg", .changeCount = 3}},
        {"hostStats", M::HostStats{.encodeMs = 3.25,
                                   .captureFps = 119.9,
                                   .bitrateKbps = 35000,
                                   .droppedFrames = 2,
                                   .activeWidth = 2420,
                                   .activeHeight = 1668}},
        {"clientFeedback", M::ClientFeedback{.rttMs = 12.5,
                                             .lossRate = 0.02,
                                             .jitterMs = 1,
                                             .decodeMs = 4,
                                             .receivedFps = 60,
                                             .requestedBitrateKbps = 20000}},
        {"lanLinkMetrics", M::LanLinkMetrics{.metrics = sampleLinkMetrics()}},
        {"endpointUpdate", M::EndpointUpdate{.lanIPv4 = "192.0.2.1", .publicIPv6 = "2001:db8::1"}},
        {"gamepadRumble", M::GamepadRumble{.largeMotor = 255, .smallMotor = 0, .durationMs = 65535}},
        {"heartbeat", M::Heartbeat{.timestampUs = UINT64_MAX}},
    };
}

TEST(ControlMessageTest, EveryCaseRoundTripsUnderItsName) {
    const auto samples = sampleOfEveryCase();
    ASSERT_EQ(samples.size(), ControlMessage::caseCount);
    for (size_t index = 0; index < samples.size(); ++index) {
        const auto& [name, message] = samples[index];
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(message.caseIndex(), index) << "samples follow the declaration order";
        EXPECT_EQ(message.caseName(), name);
        EXPECT_EQ(ControlMessage::caseIndex(name), index);

        auto text = message.encode();
        ASSERT_TRUE(text) << text.error().description;
        Json json = Json::parse(*text);
        ASSERT_EQ(json.size(), 1u);
        EXPECT_EQ(json.begin().key(), name);
        EXPECT_TRUE(json.begin().value().is_object());

        auto decoded = ControlMessage::decode(*text);
        ASSERT_TRUE(decoded) << decoded.error().description << "\n" << *text;
        EXPECT_EQ(*decoded, message) << *text;
    }
    EXPECT_FALSE(ControlMessage::caseIndex("Hello"));
}

TEST(ControlMessageTest, ExactTextsOfSmallCases) {
    const std::pair<ControlMessage, std::string_view> cases[] = {
        {M::Heartbeat{.timestampUs = 1000}, R"({"heartbeat":{"timestampUs":1000}})"},
        {M::Heartbeat{.timestampUs = UINT64_MAX}, R"({"heartbeat":{"timestampUs":18446744073709551615}})"},
        {M::PauseStream{}, R"({"pauseStream":{}})"},
        {M::RequestMenuBar{}, R"({"requestMenuBar":{}})"},
        {M::DisplayList{}, R"({"displayList":{"_0":[]}})"},
        {M::ClipboardImage{.data = Bytes{1, 2, 3}, .mimeType = "m"},
         R"({"clipboardImage":{"changeCount":0,"data":"AQID","mimeType":"m"}})"},
        {M::ClipboardImage{.data = Bytes{0xFF}, .mimeType = "m"},
         R"({"clipboardImage":{"changeCount":0,"data":"/w==","mimeType":"m"}})"},
        {M::FileDataResponse{.path = "/p", .fileName = "f", .mimeType = "m"},
         R"({"fileDataResponse":{"fileName":"f","mimeType":"m","path":"/p"}})"},
    };
    for (const auto& [message, text] : cases) {
        EXPECT_EQ(message.encode(), std::string(text));
        EXPECT_EQ(ControlMessage::decode(text), message) << text;
    }
}

TEST(ControlMessageTest, LenientFormsDecode) {
    const std::pair<std::string_view, ControlMessage> cases[] = {
        {R"({"x":1,"authRejected":{"reason":"r","extra":[1]},"y":null})", M::AuthRejected{.reason = "r"}},
        {R"({"pauseStream":{"anything":{"at":"all"},"_0":5}})", M::PauseStream{}},
        {R"({"requestMenuBar":{"bundleID":null}})", M::RequestMenuBar{}},
        {R"({"displayList":{"_0":[]}})", M::DisplayList{}},
        {R"( { "heartbeat" : { "timestampUs" : 1e3 } } )", M::Heartbeat{.timestampUs = 1000}},
        {R"({"closeAppWindow":{"bundleID":"b","windowID":null}})", M::CloseAppWindow{.bundleID = "b"}},
    };
    for (const auto& [text, message] : cases) {
        auto decoded = ControlMessage::decode(text);
        ASSERT_TRUE(decoded) << text << ": " << decoded.error().description;
        EXPECT_EQ(*decoded, message) << text;
    }
    // An unknown member beside a hello is ignored too.
    Json hello = Json::parse(*ControlMessage(sampleOfEveryCase()[0].message).encode());
    hello["notACase"] = {{"a", 1}};
    EXPECT_EQ(ControlMessage::decode(hello.dump()), sampleOfEveryCase()[0].message);
}

TEST(ControlMessageTest, MalformedInputIsRefusedWithItsKind) {
    struct Case {
        const char* text;
        DecodingErrorKind kind;
        bool wrongKeyCountText = false;
    };
    const Case cases[] = {
        {R"({})", DecodingErrorKind::typeMismatch, true},
        {R"({"notACase":{}})", DecodingErrorKind::typeMismatch, true},
        {R"({"PauseStream":{}})", DecodingErrorKind::typeMismatch, true},
        {R"({"pauseStream":{},"stopStream":{}})", DecodingErrorKind::typeMismatch, true},
        {R"([{"pauseStream":{}}])", DecodingErrorKind::typeMismatch},
        {R"("pauseStream")", DecodingErrorKind::typeMismatch},
        {R"(null)", DecodingErrorKind::typeMismatch},
        {R"({"pauseStream":null})", DecodingErrorKind::typeMismatch},
        {R"({"pauseStream":true})", DecodingErrorKind::typeMismatch},
        {R"({"displayList":[]})", DecodingErrorKind::typeMismatch},
        {R"({"displayList":{}})", DecodingErrorKind::keyNotFound},
        {R"({"displayList":{"_0":null}})", DecodingErrorKind::valueNotFound},
        {R"({"heartbeat":{"timestampUs":1000})", DecodingErrorKind::dataCorrupted},
        {R"()", DecodingErrorKind::dataCorrupted},
        {R"({"heartbeat":{}})", DecodingErrorKind::keyNotFound},
        {R"({"heartbeat":{"timestampUs":null}})", DecodingErrorKind::valueNotFound},
        {R"({"heartbeat":{"timestampUs":"1000"}})", DecodingErrorKind::typeMismatch},
        {R"({"heartbeat":{"timestampUs":18446744073709551616}})", DecodingErrorKind::dataCorrupted},
        {R"({"heartbeat":{"timestampUs":-1}})", DecodingErrorKind::dataCorrupted},
        {R"({"gamepadRumble":{"largeMotor":256,"smallMotor":0,"durationMs":0}})", DecodingErrorKind::dataCorrupted},
        {R"({"gamepadRumble":{"largeMotor":0,"smallMotor":0,"durationMs":65536}})", DecodingErrorKind::dataCorrupted},
        {R"({"resizeWindow":{"windowID":-1,"width":1,"height":1,"focus":true}})", DecodingErrorKind::dataCorrupted},
        {R"({"resizeWindow":{"windowID":1,"width":1.5,"height":1,"focus":true}})", DecodingErrorKind::dataCorrupted},
        {R"({"resizeWindow":{"windowID":1,"width":1,"height":1,"focus":1}})", DecodingErrorKind::typeMismatch},
        {R"({"closeAppWindow":{"bundleID":"b","windowID":4294967296}})", DecodingErrorKind::dataCorrupted},
        {R"({"authRejected":{"reason":5}})", DecodingErrorKind::typeMismatch},
        {R"({"clipboardImage":{"data":"AQI","mimeType":"m","changeCount":0}})", DecodingErrorKind::dataCorrupted},
        {R"({"hostStats":{"encodeMs":"1","captureFps":1,"bitrateKbps":1,"droppedFrames":0,)"
         R"("activeWidth":1,"activeHeight":1}})",
         DecodingErrorKind::typeMismatch},
        {R"({"controlIsolatedSeat":{"action":"Start"}})", DecodingErrorKind::dataCorrupted},
        {R"({"putFilesOnClipboard":{"paths":["/a",1],"autoPaste":false}})", DecodingErrorKind::typeMismatch},
        {R"({"windowList":{"_0":[{"windowID":1}]}})", DecodingErrorKind::keyNotFound},
    };
    for (const auto& c : cases) {
        auto decoded = ControlMessage::decode(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().kind, c.kind) << c.text << ": " << decoded.error().description;
        if (c.wrongKeyCountText) {
            EXPECT_EQ(decoded.error().description, wrongKeyCount) << c.text;
        }
    }
}

TEST(ControlMessageTest, NestedRecordFailuresFailTheMessageAndNameTheCase) {
    Json welcome = Json::parse(*ControlMessage(sampleOfEveryCase()[1].message).encode());
    welcome["welcome"]["supportedCodecs"] = {2, 5};
    auto decoded = ControlMessage::decode(welcome.dump());
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, DecodingErrorKind::dataCorrupted);
    EXPECT_TRUE(decoded.error().description.starts_with("welcome: supportedCodecs")) << decoded.error().description;

    Json hello = Json::parse(*ControlMessage(sampleOfEveryCase()[0].message).encode());
    hello["hello"]["capabilities"]["deviceClass"] = "ipad";
    EXPECT_EQ(ControlMessage::decode(hello.dump()).error().kind, DecodingErrorKind::dataCorrupted);
}

TEST(ControlMessageTest, NonFiniteNumbersCannotBeEncoded) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    DisplayInfo display = sampleDisplay();
    display.refreshRate = inf;
    LanLinkMetrics metrics = sampleLinkMetrics();
    metrics.jitterP90Ms = nan;
    const ControlMessage cases[] = {
        M::HostStats{.encodeMs = nan},         M::ClientFeedback{.rttMs = -inf},
        M::SetSplitStage{.splitRatio = nan},   M::DisplayList{.displays = {sampleDisplay(), display}},
        M::LanLinkMetrics{.metrics = metrics}, M::WindowManipulationState{.status = {.width = inf}},
    };
    for (const auto& message : cases) {
        EXPECT_FALSE(message.encode()) << message.caseName();
    }
}

}  // namespace
}  // namespace control_message_test
}  // namespace orvane
