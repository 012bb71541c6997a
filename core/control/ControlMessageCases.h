#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/common/Bytes.h"
#include "core/common/JsonCoding.h"
#include "core/control/ClientCapabilities.h"
#include "core/control/DisplayInfo.h"
#include "core/control/FocusedElementState.h"
#include "core/control/IsolatedSeatStatus.h"
#include "core/control/LanLinkMetrics.h"
#include "core/control/MacAppInfo.h"
#include "core/control/MacFileEntry.h"
#include "core/control/MacMenuItem.h"
#include "core/control/StreamConfig.h"
#include "core/control/StreamModel.h"
#include "core/control/WindowInfo.h"
#include "core/control/WindowManipulationStatus.h"
#include "core/control/WindowRailSnapshot.h"

// Every case of ControlMessage in declaration order, as (payload type, JSON case name).
// ControlMessage generates its payload variant, its case-name table and its type names
// from this one list, so a case's index, type and name cannot drift apart.
#define ORVANE_CONTROL_MESSAGE_CASES(X)                     \
    X(Hello, hello)                                         \
    X(Welcome, welcome)                                     \
    X(AuthRejected, authRejected)                           \
    X(SessionReplaced, sessionReplaced)                     \
    X(StartStream, startStream)                             \
    X(UpdateStreamConfig, updateStreamConfig)               \
    X(PauseStream, pauseStream)                             \
    X(StopStream, stopStream)                               \
    X(RequestKeyframe, requestKeyframe)                     \
    X(RequestDisplayList, requestDisplayList)               \
    X(DisplayList, displayList)                             \
    X(RequestWindowList, requestWindowList)                 \
    X(WindowList, windowList)                               \
    X(RequestAppCatalog, requestAppCatalog)                 \
    X(AppCatalog, appCatalog)                               \
    X(FocusOrLaunchApp, focusOrLaunchApp)                   \
    X(SetSplitStage, setSplitStage)                         \
    X(ResizeWindow, resizeWindow)                           \
    X(BeginWindowManipulation, beginWindowManipulation)     \
    X(WindowManipulationState, windowManipulationState)     \
    X(EndWindowManipulation, endWindowManipulation)         \
    X(SetTaskbarAutoHide, setTaskbarAutoHide)               \
    X(TaskbarAutoHideState, taskbarAutoHideState)           \
    X(CloseAppWindow, closeAppWindow)                       \
    X(RequestWindowRail, requestWindowRail)                 \
    X(WindowRailSnapshot, windowRailSnapshot)               \
    X(FocusWindowRailItem, focusWindowRailItem)             \
    X(CloseWindowRailItem, closeWindowRailItem)             \
    X(FocusStateChanged, focusStateChanged)                 \
    X(RequestMenuBar, requestMenuBar)                       \
    X(MenuBarTree, menuBarTree)                             \
    X(InvokeMenuItem, invokeMenuItem)                       \
    X(ListFiles, listFiles)                                 \
    X(FileList, fileList)                                   \
    X(RequestFileData, requestFileData)                     \
    X(FileDataResponse, fileDataResponse)                   \
    X(UploadFileToMac, uploadFileToMac)                     \
    X(UploadFileResult, uploadFileResult)                   \
    X(PutFilesOnClipboard, putFilesOnClipboard)             \
    X(PasteClipboardImage, pasteClipboardImage)             \
    X(StreamStatusError, streamStatusError)                 \
    X(RequestIsolatedSeatStatus, requestIsolatedSeatStatus) \
    X(IsolatedSeatStatus, isolatedSeatStatus)               \
    X(ControlIsolatedSeat, controlIsolatedSeat)             \
    X(ClipboardText, clipboardText)                         \
    X(ClipboardImage, clipboardImage)                       \
    X(HostStats, hostStats)                                 \
    X(ClientFeedback, clientFeedback)                       \
    X(LanLinkMetrics, lanLinkMetrics)                       \
    X(EndpointUpdate, endpointUpdate)                       \
    X(GamepadRumble, gamepadRumble)                         \
    X(Heartbeat, heartbeat)

namespace orvane::msg {

// The payload of each case of ControlMessage, one struct per case named after it
// (msg::Heartbeat for "heartbeat"); ControlMessage names them ControlMessage::Heartbeat.
// A struct's `fields()` table is its JSON form: labelled fields by their names, an
// unlabelled value under "_0", no members for a case without payload. The tables are
// defined in ControlMessageCases.cpp, beside the coders made from them, so that files
// which only build or read messages do not compile them. Every member has a default so
// that designated initializers may leave any of them out.

// Base of the cases without payload: an object whose members are all ignored.
struct NoPayload {
    static constexpr auto fields() { return std::tuple{}; }
    friend bool operator==(const NoPayload&, const NoPayload&) = default;
};

// ---- Session and stream control ----------------------------------------------------

// The client's first message: its proof of the pairing secret and what it can do.
struct Hello {
    std::string deviceName{};
    Bytes authHMAC{};  // the handshake proof
    Bytes nonce{};     // at least 16 bytes, single-use
    uint16_t clientUDPPort = 0;
    ClientCapabilities capabilities{};
    static constexpr auto fields();
    friend bool operator==(const Hello&, const Hello&) = default;
};
// The host accepts a hello; always sent unsealed.
struct Welcome {
    std::string hostName{};
    std::string sessionID{};
    Bytes sessionKeySalt{};
    StreamConfig negotiatedConfig{};
    std::vector<DisplayInfo> displays{};
    std::vector<WindowInfo> windows{};
    std::vector<VideoCodecType> supportedCodecs{};
    uint16_t udpPort = 0;
    static constexpr auto fields();
    friend bool operator==(const Welcome&, const Welcome&) = default;
};
// The host refuses a hello; always sent unsealed.
struct AuthRejected {
    std::string reason{};
    static constexpr auto fields();
    friend bool operator==(const AuthRejected&, const AuthRejected&) = default;
};
// Tells a displaced client which device took its place.
struct SessionReplaced {
    std::string byDeviceName{};
    static constexpr auto fields();
    friend bool operator==(const SessionReplaced&, const SessionReplaced&) = default;
};
struct StartStream {
    StreamConfig config{};
    static constexpr auto fields();
    friend bool operator==(const StartStream&, const StartStream&) = default;
};
struct UpdateStreamConfig {
    StreamConfig config{};
    static constexpr auto fields();
    friend bool operator==(const UpdateStreamConfig&, const UpdateStreamConfig&) = default;
};
struct PauseStream : NoPayload {};
struct StopStream : NoPayload {};
struct RequestKeyframe {
    std::string reason{};
    static constexpr auto fields();
    friend bool operator==(const RequestKeyframe&, const RequestKeyframe&) = default;
};
// Returned to the sender unchanged.
struct Heartbeat {
    uint64_t timestampUs = 0;
    static constexpr auto fields();
    friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};

// ---- Displays, windows, apps and window manipulation -------------------------------

struct RequestDisplayList : NoPayload {};
struct DisplayList {
    std::vector<DisplayInfo> displays{};
    static constexpr auto fields();
    friend bool operator==(const DisplayList&, const DisplayList&) = default;
};
struct RequestWindowList : NoPayload {};
struct WindowList {
    std::vector<WindowInfo> windows{};
    static constexpr auto fields();
    friend bool operator==(const WindowList&, const WindowList&) = default;
};
struct RequestAppCatalog : NoPayload {};
struct AppCatalog {
    std::vector<MacAppInfo> apps{};
    static constexpr auto fields();
    friend bool operator==(const AppCatalog&, const AppCatalog&) = default;
};
// Brings an app (or one of its windows) forward, launching it if needed.
struct FocusOrLaunchApp {
    std::string bundleID{};
    std::optional<uint32_t> windowID{};
    int64_t targetWidthPx = 0;
    int64_t targetHeightPx = 0;
    double scaleFactor = 0;
    bool useVirtualStage = false;
    static constexpr auto fields();
    friend bool operator==(const FocusOrLaunchApp&, const FocusOrLaunchApp&) = default;
};
// Places two apps side by side.
struct SetSplitStage {
    std::string leftBundleID{};
    std::string rightBundleID{};
    double splitRatio = 0;
    int64_t targetWidthPx = 0;
    int64_t targetHeightPx = 0;
    double scaleFactor = 0;
    static constexpr auto fields();
    friend bool operator==(const SetSplitStage&, const SetSplitStage&) = default;
};
struct ResizeWindow {
    uint32_t windowID = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool focus = false;
    static constexpr auto fields();
    friend bool operator==(const ResizeWindow&, const ResizeWindow&) = default;
};
struct BeginWindowManipulation {
    uint64_t requestID = 0;
    static constexpr auto fields();
    friend bool operator==(const BeginWindowManipulation&, const BeginWindowManipulation&) = default;
};
struct WindowManipulationState {
    WindowManipulationStatus status{};
    static constexpr auto fields();
    friend bool operator==(const WindowManipulationState&, const WindowManipulationState&) = default;
};
struct EndWindowManipulation : NoPayload {};
// Neither sent nor handled by the host.
struct SetTaskbarAutoHide {
    bool enabled = false;
    static constexpr auto fields();
    friend bool operator==(const SetTaskbarAutoHide&, const SetTaskbarAutoHide&) = default;
};
// Neither sent nor handled by the host.
struct TaskbarAutoHideState {
    bool enabled = false;
    static constexpr auto fields();
    friend bool operator==(const TaskbarAutoHideState&, const TaskbarAutoHideState&) = default;
};
struct CloseAppWindow {
    std::string bundleID{};
    std::optional<uint32_t> windowID{};
    static constexpr auto fields();
    friend bool operator==(const CloseAppWindow&, const CloseAppWindow&) = default;
};

// ---- Window rail, focus and menus --------------------------------------------------

struct RequestWindowRail : NoPayload {};
struct WindowRailSnapshot {
    ::orvane::WindowRailSnapshot snapshot{};
    static constexpr auto fields();
    friend bool operator==(const WindowRailSnapshot&, const WindowRailSnapshot&) = default;
};
struct FocusWindowRailItem {
    std::string id{};  // an item's id in the snapshot
    static constexpr auto fields();
    friend bool operator==(const FocusWindowRailItem&, const FocusWindowRailItem&) = default;
};
struct CloseWindowRailItem {
    std::string id{};
    static constexpr auto fields();
    friend bool operator==(const CloseWindowRailItem&, const CloseWindowRailItem&) = default;
};
struct FocusStateChanged {
    FocusedElementState state{};
    static constexpr auto fields();
    friend bool operator==(const FocusStateChanged&, const FocusStateChanged&) = default;
};
struct RequestMenuBar {
    std::optional<std::string> bundleID{};
    static constexpr auto fields();
    friend bool operator==(const RequestMenuBar&, const RequestMenuBar&) = default;
};
struct MenuBarTree {
    std::string appName{};
    std::string bundleID{};
    std::vector<MacMenuItem> menus{};
    static constexpr auto fields();
    friend bool operator==(const MenuBarTree&, const MenuBarTree&) = default;
};
struct InvokeMenuItem {
    std::string bundleID{};
    std::string menuPathID{};  // an item's id in the tree
    static constexpr auto fields();
    friend bool operator==(const InvokeMenuItem&, const InvokeMenuItem&) = default;
};

// ---- Files and clipboard -----------------------------------------------------------

struct ListFiles {
    std::string directoryPath{};
    bool includeThumbnails = false;
    static constexpr auto fields();
    friend bool operator==(const ListFiles&, const ListFiles&) = default;
};
struct FileList {
    std::string directoryPath{};
    std::optional<std::string> parentPath{};
    std::vector<MacFileEntry> entries{};
    static constexpr auto fields();
    friend bool operator==(const FileList&, const FileList&) = default;
};
struct RequestFileData {
    std::string path{};
    std::optional<int64_t> maxDimensionPx{};
    static constexpr auto fields();
    friend bool operator==(const RequestFileData&, const RequestFileData&) = default;
};
struct FileDataResponse {
    std::string path{};
    std::string fileName{};
    std::string mimeType{};
    std::optional<Bytes> data{};
    std::optional<std::string> error{};
    static constexpr auto fields();
    friend bool operator==(const FileDataResponse&, const FileDataResponse&) = default;
};
struct UploadFileToMac {
    std::string destinationDirectory{};
    std::string fileName{};
    Bytes data{};
    bool openAfterSave = false;
    static constexpr auto fields();
    friend bool operator==(const UploadFileToMac&, const UploadFileToMac&) = default;
};
struct UploadFileResult {
    std::optional<std::string> savedPath{};
    std::optional<std::string> error{};
    static constexpr auto fields();
    friend bool operator==(const UploadFileResult&, const UploadFileResult&) = default;
};
// Puts host files on the host's clipboard; `autoPaste` asks for a paste as well.
struct PutFilesOnClipboard {
    std::vector<std::string> paths{};
    bool autoPaste = false;
    static constexpr auto fields();
    friend bool operator==(const PutFilesOnClipboard&, const PutFilesOnClipboard&) = default;
};
struct PasteClipboardImage {
    Bytes data{};
    std::string mimeType{};
    bool autoPaste = false;
    static constexpr auto fields();
    friend bool operator==(const PasteClipboardImage&, const PasteClipboardImage&) = default;
};
// Either side's clipboard text with that side's change counter.
struct ClipboardText {
    std::string text{};
    int64_t changeCount = 0;
    static constexpr auto fields();
    friend bool operator==(const ClipboardText&, const ClipboardText&) = default;
};
struct ClipboardImage {
    Bytes data{};
    std::string mimeType{};
    int64_t changeCount = 0;
    static constexpr auto fields();
    friend bool operator==(const ClipboardImage&, const ClipboardImage&) = default;
};

// ---- Status, isolated seat, telemetry and endpoints --------------------------------

// A human-readable problem report.
struct StreamStatusError {
    std::string message{};
    static constexpr auto fields();
    friend bool operator==(const StreamStatusError&, const StreamStatusError&) = default;
};
struct RequestIsolatedSeatStatus : NoPayload {};
struct IsolatedSeatStatus {
    ::orvane::IsolatedSeatStatus status{};
    static constexpr auto fields();
    friend bool operator==(const IsolatedSeatStatus&, const IsolatedSeatStatus&) = default;
};
struct ControlIsolatedSeat {
    IsolatedSeatAction action = IsolatedSeatAction::start;
    static constexpr auto fields();
    friend bool operator==(const ControlIsolatedSeat&, const ControlIsolatedSeat&) = default;
};
// Periodic encoder statistics.
struct HostStats {
    double encodeMs = 0;
    double captureFps = 0;
    int64_t bitrateKbps = 0;
    int64_t droppedFrames = 0;
    int64_t activeWidth = 0;
    int64_t activeHeight = 0;
    static constexpr auto fields();
    friend bool operator==(const HostStats&, const HostStats&) = default;
};
// The client's view of the stream; feeds the bitrate controller.
struct ClientFeedback {
    double rttMs = 0;
    double lossRate = 0;
    double jitterMs = 0;
    double decodeMs = 0;
    double receivedFps = 0;
    int64_t requestedBitrateKbps = 0;
    static constexpr auto fields();
    friend bool operator==(const ClientFeedback&, const ClientFeedback&) = default;
};
struct LanLinkMetrics {
    ::orvane::LanLinkMetrics metrics{};
    static constexpr auto fields();
    friend bool operator==(const LanLinkMetrics&, const LanLinkMetrics&) = default;
};
// The host's current addresses as text.
struct EndpointUpdate {
    std::optional<std::string> lanIPv4{};
    std::optional<std::string> publicIPv6{};
    std::optional<std::string> tailscaleIPv4{};
    static constexpr auto fields();
    friend bool operator==(const EndpointUpdate&, const EndpointUpdate&) = default;
};
// Neither sent nor handled by the host.
struct GamepadRumble {
    uint8_t largeMotor = 0;
    uint8_t smallMotor = 0;
    uint16_t durationMs = 0;
    static constexpr auto fields();
    friend bool operator==(const GamepadRumble&, const GamepadRumble&) = default;
};

}  // namespace orvane::msg

namespace orvane::json {

// Each case's coder, generated from its field table in ControlMessageCases.cpp.
#define ORVANE_CONTROL_MESSAGE_CODER(Type, name) ORVANE_DECLARE_JSON_CODER(msg::Type);
ORVANE_CONTROL_MESSAGE_CASES(ORVANE_CONTROL_MESSAGE_CODER)
#undef ORVANE_CONTROL_MESSAGE_CODER

}  // namespace orvane::json
