#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/api/WindowRailEngineInterface.h"
#include "host/rail/RailEnumerationPolicy.h"
#include "host/rail/RailWindowProbes.h"
#include "host/rail/RailWindowRecords.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// Lists the desktop's real app windows for the rail: the window list joined
// with every running app's accessibility windows, the apps probed in
// parallel (the slowest of the last run first) and assembled by
// RailEnumerationPolicy. Between runs it keeps what it learned of each
// numbered window, so that a window on another space keeps its title and
// frame, and how long each app's probe took. The rail's order is not its
// business.
//
// Threads. Any thread; runs may overlap. Each of its two locks guards one
// cache, is held for a read or an update only, never across a probe, and
// never together with the other.
class RailWindowEnumerator {
  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<WindowServer> windowServer;
        std::shared_ptr<Workspace> workspace;
        int32_t ownPid = 0;
    };

    // Parallel probes at once: they wait on other apps, not on the CPU.
    static constexpr size_t maxProbeWidth = 32;

    // The probes outlive the enumerator.
    RailWindowEnumerator(Parts parts, const RailWindowProbes& probes);

    RailWindowsWithLiveIDs enumerate();
    // The bounds of the active displays (at most 16) that are not empty, in
    // the server's order; the main display's alone when none is listed.
    std::vector<Rect> activeDisplayBounds() const;
    // Drops what is known of a window (one that was closed).
    void forgetWindow(int64_t windowNumber);

  private:
    KnownRailWindows prunedKnownWindows(const WindowNumberSet& keptNumbers);
    // The candidates' indices, the apps whose probes took longest last time
    // first (the others after them, in list order).
    std::vector<size_t> slowestProbesFirst(const std::vector<CandidateApp>& candidates) const;
    void rememberProbeTimes(const std::vector<CandidateApp>& candidates, const std::vector<uint64_t>& probeNs);
    void rememberKnownWindows(const KnownRailWindows& learned, const WindowNumberSet& minimized);

    Runtime& runtime_;
    const std::shared_ptr<WindowServer> windowServer_;
    const std::shared_ptr<Workspace> workspace_;
    const int32_t ownPid_;
    const RailWindowProbes& probes_;

    mutable std::mutex knownLock_;
    KnownRailWindows knownWindows_;  // guarded by knownLock_
    // How long each running app's probe took last time, by pid: the slowest
    // are asked first, so that they are not the last to start.
    mutable std::mutex probeTimesLock_;
    std::map<int32_t, uint64_t> lastProbeNs_;  // guarded by probeTimesLock_
};

}  // namespace orvane
