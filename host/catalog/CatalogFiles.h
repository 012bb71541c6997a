#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Bytes.h"
#include "core/common/JsonCoding.h"

namespace orvane {

// A window frame as the catalog's file keeps it.
struct StagedFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static constexpr auto fields();
    friend bool operator==(const StagedFrame&, const StagedFrame&) = default;
};

// One window the host moved or resized, as "staged_windows.json" lists it:
// the window number, its owner, the frame it had before the first change and
// ("placed") the frame the host's last change left it in, to tell a window
// the user moved since. "isSpawned" is always written; a file of an older
// form may lack it, which reads as not spawned, and may lack "placed".
struct StagedWindowRecord {
    uint32_t windowID = 0;
    int32_t pid = 0;         // 0 when the catalog knew no owner
    std::string bundleID{};  // empty when the catalog knew none
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::optional<bool> isSpawned{};
    std::optional<StagedFrame> placed{};

    static constexpr auto fields();
    friend bool operator==(const StagedWindowRecord&, const StagedWindowRecord&) = default;
};

// One window that was on the virtual display when its workspace was suspended.
struct SuspendedVirtualWindow {
    uint32_t windowID = 0;
    int32_t pid = 0;
    std::string bundleID{};
    bool wasSpawned = false;

    static constexpr auto fields();
    friend bool operator==(const SuspendedVirtualWindow&, const SuspendedVirtualWindow&) = default;
};

// The whole of "last-workspace.json".
struct SuspendedWorkspaceEnvelope {
    double savedAt = 0;  // seconds since 1970-01-01 UTC
    std::vector<SuspendedVirtualWindow> windows{};

    static constexpr auto fields();
    friend bool operator==(const SuspendedWorkspaceEnvelope&, const SuspendedWorkspaceEnvelope&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(StagedFrame);
ORVANE_DECLARE_JSON_CODER(StagedWindowRecord);
ORVANE_DECLARE_JSON_CODER(SuspendedVirtualWindow);
ORVANE_DECLARE_JSON_CODER(SuspendedWorkspaceEnvelope);
}  // namespace json

// The catalog's two files: their names, their size limit and their coders.
// Both are compact JSON; every key but "isSpawned" and "placed" is required and integers
// must fit their field (a pid of 2^31 fails the whole file). A decoder never
// returns part of a file: it gives the whole list or the reason it refused.
struct CatalogFiles {
    static constexpr std::string_view stagedWindowsFileName = "staged_windows.json";
    static constexpr std::string_view lastWorkspaceFileName = "last-workspace.json";
    // Far above what a desktop's windows need (a record is about 120 bytes),
    // low enough that a planted file cannot make the host read without end.
    static constexpr size_t maxFileBytes = size_t{1} << 20;

    static std::expected<std::vector<StagedWindowRecord>, std::string> decodeStagedWindows(ByteView bytes);
    static std::expected<SuspendedWorkspaceEnvelope, std::string> decodeSuspendedWorkspace(ByteView bytes);
    // None only for a value JSON cannot carry (a non-finite frame).
    static std::optional<Bytes> encode(const std::vector<StagedWindowRecord>& records);
    static std::optional<Bytes> encode(const SuspendedWorkspaceEnvelope& envelope);
};

}  // namespace orvane
