#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "platform/runtime/ThreadSignal.h"

namespace orvane {

// The newest copy of everything the dashboard's pages read, handed from the
// presenter (main queue) to the server's threads, which never wait on the
// main queue. Documents are finished JSON texts; the log is kept as a window
// of finished line documents so that a stream sends only the lines after the
// last one it sent.
//
// Streams wait on a ThreadSignal of their own, registered here; each publish
// notifies every registered signal. Thread-safe.
class DashboardFeed {
  public:
    struct LogLine {
        uint64_t id = 0;
        std::string json;  // {"id":…,"text":…,"tint":…}
    };

    // What one stream has sent so far.
    struct Cursor {
        uint64_t stateRevision = 0;
        uint64_t pageRevision = 0;
        uint64_t telemetryRevision = 0;
        uint64_t logEpoch = 0;
        uint64_t lastLogID = 0;
    };

    // What a stream still has to send: each part present only when it changed.
    struct Pending {
        std::optional<std::string> state;  // {"global":…,"page":…}
        std::optional<std::string> telemetry;
        std::optional<std::string> logReset;   // every line, after a clear
        std::optional<std::string> logAppend;  // the lines after the cursor
        bool empty() const { return !state && !telemetry && !logReset && !logAppend; }
    };

    static constexpr size_t logCapacity = 2000;

    // ---- Writers (the presenter).
    void publishState(std::string json);
    void publishPage(const std::string& pageID, std::string json);
    void removePage(const std::string& pageID);
    void publishTelemetry(std::string json);
    void appendLogLines(std::vector<LogLine> lines);
    void resetLog(std::vector<LogLine> lines);
    void publishPairing(std::string link, std::optional<Bytes> qrPng);
    // Ends every stream: waiters wake and find the feed closed.
    void close();

    // ---- Readers (the server's threads).
    bool closed() const;
    // Collects what changed since `cursor` and advances it.
    Pending takePending(const std::string& pageID, Cursor& cursor) const;
    std::string stateDocument(const std::string& pageID) const;
    std::string link() const;
    std::optional<Bytes> qrPng() const;
    uint64_t revision() const;

    void addWaiter(const std::shared_ptr<ThreadSignal>& signal);
    void removeWaiter(const std::shared_ptr<ThreadSignal>& signal);

  private:
    void notifyLocked();
    std::string logArrayLocked(uint64_t afterID) const;
    std::string stateDocumentLocked(const std::string& pageID) const;

    mutable std::mutex mutex_;
    uint64_t revision_ = 0;  // any change
    std::string state_ = "{}";
    uint64_t stateRevision_ = 0;
    struct Page {
        std::string json;
        uint64_t revision = 0;
    };
    std::map<std::string, Page> pages_;
    uint64_t pageRevisionCounter_ = 0;
    std::string telemetry_ = "{}";
    uint64_t telemetryRevision_ = 0;
    std::deque<LogLine> log_;
    uint64_t logEpoch_ = 1;
    std::string link_;
    std::optional<Bytes> qrPng_;
    bool closed_ = false;
    std::vector<std::shared_ptr<ThreadSignal>> waiters_;
};

}  // namespace orvane
