#include "core/control/ControlMessageCases.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::msg {

constexpr auto Hello::fields() {
    return std::tuple{json::field("deviceName", &Hello::deviceName), json::field("authHMAC", &Hello::authHMAC),
                      json::field("nonce", &Hello::nonce), json::field("clientUDPPort", &Hello::clientUDPPort),
                      json::field("capabilities", &Hello::capabilities)};
}

constexpr auto Welcome::fields() {
    return std::tuple{json::field("hostName", &Welcome::hostName),
                      json::field("sessionID", &Welcome::sessionID),
                      json::field("sessionKeySalt", &Welcome::sessionKeySalt),
                      json::field("negotiatedConfig", &Welcome::negotiatedConfig),
                      json::field("displays", &Welcome::displays),
                      json::field("windows", &Welcome::windows),
                      json::field("supportedCodecs", &Welcome::supportedCodecs),
                      json::field("udpPort", &Welcome::udpPort)};
}

constexpr auto AuthRejected::fields() { return std::tuple{json::field("reason", &AuthRejected::reason)}; }

constexpr auto SessionReplaced::fields() {
    return std::tuple{json::field("byDeviceName", &SessionReplaced::byDeviceName)};
}

constexpr auto StartStream::fields() { return std::tuple{json::field("config", &StartStream::config)}; }

constexpr auto UpdateStreamConfig::fields() { return std::tuple{json::field("config", &UpdateStreamConfig::config)}; }

constexpr auto RequestKeyframe::fields() { return std::tuple{json::field("reason", &RequestKeyframe::reason)}; }

constexpr auto Heartbeat::fields() { return std::tuple{json::field("timestampUs", &Heartbeat::timestampUs)}; }

constexpr auto DisplayList::fields() { return std::tuple{json::field("_0", &DisplayList::displays)}; }

constexpr auto WindowList::fields() { return std::tuple{json::field("_0", &WindowList::windows)}; }

constexpr auto AppCatalog::fields() { return std::tuple{json::field("_0", &AppCatalog::apps)}; }

constexpr auto FocusOrLaunchApp::fields() {
    return std::tuple{json::field("bundleID", &FocusOrLaunchApp::bundleID),
                      json::field("windowID", &FocusOrLaunchApp::windowID),
                      json::field("targetWidthPx", &FocusOrLaunchApp::targetWidthPx),
                      json::field("targetHeightPx", &FocusOrLaunchApp::targetHeightPx),
                      json::field("scaleFactor", &FocusOrLaunchApp::scaleFactor),
                      json::field("useVirtualStage", &FocusOrLaunchApp::useVirtualStage)};
}

constexpr auto SetSplitStage::fields() {
    return std::tuple{json::field("leftBundleID", &SetSplitStage::leftBundleID),
                      json::field("rightBundleID", &SetSplitStage::rightBundleID),
                      json::field("splitRatio", &SetSplitStage::splitRatio),
                      json::field("targetWidthPx", &SetSplitStage::targetWidthPx),
                      json::field("targetHeightPx", &SetSplitStage::targetHeightPx),
                      json::field("scaleFactor", &SetSplitStage::scaleFactor)};
}

constexpr auto ResizeWindow::fields() {
    return std::tuple{json::field("windowID", &ResizeWindow::windowID), json::field("width", &ResizeWindow::width),
                      json::field("height", &ResizeWindow::height), json::field("focus", &ResizeWindow::focus)};
}

constexpr auto BeginWindowManipulation::fields() {
    return std::tuple{json::field("requestID", &BeginWindowManipulation::requestID)};
}

constexpr auto WindowManipulationState::fields() {
    return std::tuple{json::field("_0", &WindowManipulationState::status)};
}

constexpr auto SetTaskbarAutoHide::fields() { return std::tuple{json::field("enabled", &SetTaskbarAutoHide::enabled)}; }

constexpr auto TaskbarAutoHideState::fields() {
    return std::tuple{json::field("enabled", &TaskbarAutoHideState::enabled)};
}

constexpr auto CloseAppWindow::fields() {
    return std::tuple{json::field("bundleID", &CloseAppWindow::bundleID),
                      json::field("windowID", &CloseAppWindow::windowID)};
}

constexpr auto WindowRailSnapshot::fields() { return std::tuple{json::field("_0", &WindowRailSnapshot::snapshot)}; }

constexpr auto FocusWindowRailItem::fields() { return std::tuple{json::field("id", &FocusWindowRailItem::id)}; }

constexpr auto CloseWindowRailItem::fields() { return std::tuple{json::field("id", &CloseWindowRailItem::id)}; }

constexpr auto FocusStateChanged::fields() { return std::tuple{json::field("_0", &FocusStateChanged::state)}; }

constexpr auto RequestMenuBar::fields() { return std::tuple{json::field("bundleID", &RequestMenuBar::bundleID)}; }

constexpr auto MenuBarTree::fields() {
    return std::tuple{json::field("appName", &MenuBarTree::appName), json::field("bundleID", &MenuBarTree::bundleID),
                      json::field("menus", &MenuBarTree::menus)};
}

constexpr auto InvokeMenuItem::fields() {
    return std::tuple{json::field("bundleID", &InvokeMenuItem::bundleID),
                      json::field("menuPathID", &InvokeMenuItem::menuPathID)};
}

constexpr auto ListFiles::fields() {
    return std::tuple{json::field("directoryPath", &ListFiles::directoryPath),
                      json::field("includeThumbnails", &ListFiles::includeThumbnails)};
}

constexpr auto FileList::fields() {
    return std::tuple{json::field("directoryPath", &FileList::directoryPath),
                      json::field("parentPath", &FileList::parentPath), json::field("entries", &FileList::entries)};
}

constexpr auto RequestFileData::fields() {
    return std::tuple{json::field("path", &RequestFileData::path),
                      json::field("maxDimensionPx", &RequestFileData::maxDimensionPx)};
}

constexpr auto FileDataResponse::fields() {
    return std::tuple{json::field("path", &FileDataResponse::path),
                      json::field("fileName", &FileDataResponse::fileName),
                      json::field("mimeType", &FileDataResponse::mimeType),
                      json::field("data", &FileDataResponse::data), json::field("error", &FileDataResponse::error)};
}

constexpr auto UploadFileToMac::fields() {
    return std::tuple{json::field("destinationDirectory", &UploadFileToMac::destinationDirectory),
                      json::field("fileName", &UploadFileToMac::fileName), json::field("data", &UploadFileToMac::data),
                      json::field("openAfterSave", &UploadFileToMac::openAfterSave)};
}

constexpr auto UploadFileResult::fields() {
    return std::tuple{json::field("savedPath", &UploadFileResult::savedPath),
                      json::field("error", &UploadFileResult::error)};
}

constexpr auto PutFilesOnClipboard::fields() {
    return std::tuple{json::field("paths", &PutFilesOnClipboard::paths),
                      json::field("autoPaste", &PutFilesOnClipboard::autoPaste)};
}

constexpr auto PasteClipboardImage::fields() {
    return std::tuple{json::field("data", &PasteClipboardImage::data),
                      json::field("mimeType", &PasteClipboardImage::mimeType),
                      json::field("autoPaste", &PasteClipboardImage::autoPaste)};
}

constexpr auto ClipboardText::fields() {
    return std::tuple{json::field("text", &ClipboardText::text),
                      json::field("changeCount", &ClipboardText::changeCount)};
}

constexpr auto ClipboardImage::fields() {
    return std::tuple{json::field("data", &ClipboardImage::data), json::field("mimeType", &ClipboardImage::mimeType),
                      json::field("changeCount", &ClipboardImage::changeCount)};
}

constexpr auto StreamStatusError::fields() { return std::tuple{json::field("message", &StreamStatusError::message)}; }

constexpr auto IsolatedSeatStatus::fields() { return std::tuple{json::field("_0", &IsolatedSeatStatus::status)}; }

constexpr auto ControlIsolatedSeat::fields() { return std::tuple{json::field("action", &ControlIsolatedSeat::action)}; }

constexpr auto HostStats::fields() {
    return std::tuple{
        json::field("encodeMs", &HostStats::encodeMs),       json::field("captureFps", &HostStats::captureFps),
        json::field("bitrateKbps", &HostStats::bitrateKbps), json::field("droppedFrames", &HostStats::droppedFrames),
        json::field("activeWidth", &HostStats::activeWidth), json::field("activeHeight", &HostStats::activeHeight)};
}

constexpr auto ClientFeedback::fields() {
    return std::tuple{json::field("rttMs", &ClientFeedback::rttMs),
                      json::field("lossRate", &ClientFeedback::lossRate),
                      json::field("jitterMs", &ClientFeedback::jitterMs),
                      json::field("decodeMs", &ClientFeedback::decodeMs),
                      json::field("receivedFps", &ClientFeedback::receivedFps),
                      json::field("requestedBitrateKbps", &ClientFeedback::requestedBitrateKbps)};
}

constexpr auto LanLinkMetrics::fields() { return std::tuple{json::field("_0", &LanLinkMetrics::metrics)}; }

constexpr auto EndpointUpdate::fields() {
    return std::tuple{json::field("lanIPv4", &EndpointUpdate::lanIPv4),
                      json::field("publicIPv6", &EndpointUpdate::publicIPv6),
                      json::field("tailscaleIPv4", &EndpointUpdate::tailscaleIPv4)};
}

constexpr auto GamepadRumble::fields() {
    return std::tuple{json::field("largeMotor", &GamepadRumble::largeMotor),
                      json::field("smallMotor", &GamepadRumble::smallMotor),
                      json::field("durationMs", &GamepadRumble::durationMs)};
}

}  // namespace orvane::msg

namespace orvane::json {

#define ORVANE_CONTROL_MESSAGE_CODER(Type, name) ORVANE_DEFINE_JSON_CODER(msg::Type, FieldTableCoder<msg::Type>)
ORVANE_CONTROL_MESSAGE_CASES(ORVANE_CONTROL_MESSAGE_CODER)
#undef ORVANE_CONTROL_MESSAGE_CODER

}  // namespace orvane::json
