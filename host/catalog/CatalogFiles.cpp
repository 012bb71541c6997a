#include "host/catalog/CatalogFiles.h"

#include <cmath>
#include <tuple>

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto StagedFrame::fields() {
    return std::tuple{json::field("x", &StagedFrame::x), json::field("y", &StagedFrame::y),
                      json::field("width", &StagedFrame::width), json::field("height", &StagedFrame::height)};
}

constexpr auto StagedWindowRecord::fields() {
    return std::tuple{json::field("windowID", &StagedWindowRecord::windowID),
                      json::field("pid", &StagedWindowRecord::pid),
                      json::field("bundleID", &StagedWindowRecord::bundleID),
                      json::field("x", &StagedWindowRecord::x),
                      json::field("y", &StagedWindowRecord::y),
                      json::field("width", &StagedWindowRecord::width),
                      json::field("height", &StagedWindowRecord::height),
                      json::field("isSpawned", &StagedWindowRecord::isSpawned),
                      json::field("placed", &StagedWindowRecord::placed)};
}

constexpr auto SuspendedVirtualWindow::fields() {
    return std::tuple{json::field("windowID", &SuspendedVirtualWindow::windowID),
                      json::field("pid", &SuspendedVirtualWindow::pid),
                      json::field("bundleID", &SuspendedVirtualWindow::bundleID),
                      json::field("wasSpawned", &SuspendedVirtualWindow::wasSpawned)};
}

constexpr auto SuspendedWorkspaceEnvelope::fields() {
    return std::tuple{json::field("savedAt", &SuspendedWorkspaceEnvelope::savedAt),
                      json::field("windows", &SuspendedWorkspaceEnvelope::windows)};
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(StagedFrame, FieldTableCoder<StagedFrame>)
ORVANE_DEFINE_JSON_CODER(StagedWindowRecord, FieldTableCoder<StagedWindowRecord>)
ORVANE_DEFINE_JSON_CODER(SuspendedVirtualWindow, FieldTableCoder<SuspendedVirtualWindow>)
ORVANE_DEFINE_JSON_CODER(SuspendedWorkspaceEnvelope, FieldTableCoder<SuspendedWorkspaceEnvelope>)

}  // namespace orvane::json

namespace orvane {
namespace {

std::string_view asText(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

template <class T>
std::expected<T, std::string> decodeFile(ByteView bytes) {
    if (bytes.size() > CatalogFiles::maxFileBytes) return std::unexpected("larger than 1 MiB");
    auto decoded = json::decodeText<T>(asText(bytes));
    if (!decoded) return std::unexpected(decoded.error().description);
    return std::move(*decoded);
}

template <class T>
std::optional<Bytes> encodeFile(const T& value) {
    auto text = json::encodeText(value);
    if (!text) return std::nullopt;
    return Bytes(text->begin(), text->end());
}

}  // namespace

// The JSON reader turns a number past the double range (1e400) into an
// infinity, which no frame or date can be and no writer could store again.
std::expected<std::vector<StagedWindowRecord>, std::string> CatalogFiles::decodeStagedWindows(ByteView bytes) {
    auto records = decodeFile<std::vector<StagedWindowRecord>>(bytes);
    if (!records) return records;
    for (const auto& record : *records) {
        const auto& placed = record.placed.value_or(StagedFrame{});
        if (!std::isfinite(record.x) || !std::isfinite(record.y) || !std::isfinite(record.width) ||
            !std::isfinite(record.height) || !std::isfinite(placed.x) || !std::isfinite(placed.y) ||
            !std::isfinite(placed.width) || !std::isfinite(placed.height)) {
            return std::unexpected("window " + std::to_string(record.windowID) + ": a frame value is not finite");
        }
    }
    return records;
}

std::expected<SuspendedWorkspaceEnvelope, std::string> CatalogFiles::decodeSuspendedWorkspace(ByteView bytes) {
    auto envelope = decodeFile<SuspendedWorkspaceEnvelope>(bytes);
    if (envelope && !std::isfinite(envelope->savedAt)) return std::unexpected("savedAt is not finite");
    return envelope;
}

std::optional<Bytes> CatalogFiles::encode(const std::vector<StagedWindowRecord>& records) {
    return encodeFile(records);
}

std::optional<Bytes> CatalogFiles::encode(const SuspendedWorkspaceEnvelope& envelope) { return encodeFile(envelope); }

}  // namespace orvane
