#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/common/FileDescriptor.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/SystemEvent.h"

namespace orvane {

// What the simulated desktop did, one JSON object per line, appended to a
// file, so that a test driving the whole program from outside can see the
// effects its requests had: {"seq":<n from 1>,"effect":"<name>", ...}.
//
// Each line is written with one write(2) as the effect is applied, so the
// file's order is the order of the effects; nothing is buffered. A failed or
// short write logs one line and turns the journal off for good: it is a
// test's aid and must never hold up or stop the desktop. Pasteboard contents
// are never written (they may be secrets), only their types and the change
// count. A journal made without a file (the default) records nothing.
// Every member may be called from any thread.
class DesktopJournal {
  public:
    enum class Permission : uint8_t { screenCapture, accessibility };

    DesktopJournal() = default;
    DesktopJournal(const DesktopJournal&) = delete;
    DesktopJournal& operator=(const DesktopJournal&) = delete;

    // Opens the file for appending (created 0600, an existing file narrowed
    // to 0600), refusing a symbolic link and never waiting for a reader; the
    // text says why it failed.
    static std::expected<std::shared_ptr<DesktopJournal>, std::string> open(const std::string& path);

    bool isOn() const;

    // A field's value is written up to this many bytes (whole characters),
    // with "truncated": true beyond: a long text typed key by key would
    // otherwise write its whole length again at every key.
    static constexpr size_t maxValueBytes = 4096;

    void windowFrame(uint32_t windowNumber, int32_t pid, const Rect& frame);
    void windowOrder(uint32_t windowNumber, int32_t pid);
    void windowMinimize(uint32_t windowNumber, int32_t pid, bool minimized);
    void windowClose(uint32_t windowNumber, int32_t pid);
    void appActivate(int32_t pid, std::string_view bundleID);
    void appLaunch(int32_t pid, std::string_view bundleID);
    void appHide(int32_t pid, std::string_view bundleID, bool hidden);
    void fieldValue(int32_t pid, std::string_view value);
    void pasteboardWrite(int64_t changeCount, const std::vector<std::string>& types);
    void postedEvent(const SystemEvent& event);
    void permissionPrompt(Permission permission);
    void openURL(std::string_view url);

  private:
    explicit DesktopJournal(FileDescriptor file) : file_(std::move(file)) {}
    // Writes one line: the sequence number, the effect's name, then the
    // fields of the object given, in their order.
    void append(std::string_view effect, const nlohmann::ordered_json& fields);

    mutable std::mutex mutex_;
    FileDescriptor file_;
    uint64_t seq_ = 0;
};

}  // namespace orvane
