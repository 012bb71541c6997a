#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/common/Bytes.h"

namespace orvane {

// A session's own pasteboard monitor and writer: one per session, made with
// the session.
class ClipboardSyncInterface {
  public:
    // Fired from the monitor's thread when the Mac's pasteboard changed.
    using LocalTextChanged = std::function<void(const std::string& text, int64_t changeCount)>;
    using LocalImageChanged = std::function<void(const Bytes& data, const std::string& mimeType, int64_t changeCount)>;

    virtual ~ClipboardSyncInterface() = default;

    virtual void start() = 0;
    // Stopping twice does nothing.
    virtual void stop() = 0;

    // Installs the two local-change callbacks (the session's, holding it weakly).
    virtual void setLocalChangeHandlers(LocalTextChanged onText, LocalImageChanged onImage) = 0;

    // Writes the client's text to the pasteboard.
    virtual void applyRemoteText(const std::string& text) = 0;
    // Writes the client's image; the completion, when given, gets whether it
    // worked (false for empty data or data over 24 MiB), from any thread.
    virtual void applyRemoteImage(const Bytes& data, const std::string& mimeType,
                                  std::function<void(bool succeeded)> completion) = 0;
    // Puts the Mac files on the pasteboard; the completion, when given, gets
    // whether the pasteboard took them (false at once when no path is usable).
    virtual void applyRemoteFiles(const std::vector<std::string>& paths,
                                  std::function<void(bool succeeded)> completion) = 0;
    // Puts the Mac files on the pasteboard and, with autoPaste, calls
    // `injectPaste` when the service decides the paste is due.
    virtual void applyRemoteFilesAndPaste(const std::vector<std::string>& paths, bool autoPaste,
                                          std::function<void()> injectPaste) = 0;
};

}  // namespace orvane
