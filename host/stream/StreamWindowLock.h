#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/control/StreamConfig.h"
#include "core/rail/OVRailWindowItem.h"
#include "host/api/AppCatalogInterface.h"
#include "host/stream/StreamServices.h"
#include "host/stream/StreamSessionPort.h"
#include "host/stream/StreamState.h"

namespace orvane {

// The moment a configuration job began, as the window lock's later checks
// compare against it: the rail's focus sequence, the client's latest
// interaction (seconds of uptime) and the uptime itself.
struct WindowLockMoment {
    uint64_t focusSequence = 0;
    double interactionUptime = 0;
    std::chrono::nanoseconds uptime{0};
};

// One session's use of the host's window lock: after a configuration job it
// decides which front window to keep (the client's request, the window in
// front before a mirror began, or one saved at a teardown) and when to look
// at it again, and repeats a mirrored display's refit. Raising a drifted
// window is the host's lock and rail's; what a job moved is the job's.
//
// Every check is a one-shot timer on the session's semantic queue holding
// the session weakly and the stream's record and services by value; it does
// nothing once the session is gone or no longer live, and nothing when
// anyone acted since the job's moment: a rail focus request, a click or key
// press on the machine, or an interaction of the client. The owner keeps
// this object no longer than the services it lends.
class StreamWindowLock {
  public:
    // When the lock looks at the front window again after a start resumed
    // it, and after a reconfiguration moved the windows; a mirrored
    // display's windows are refit again at the refit delays.
    static constexpr std::array<std::chrono::milliseconds, 3> startLockCheckDelays{
        std::chrono::milliseconds{120}, std::chrono::milliseconds{420}, std::chrono::milliseconds{900}};
    static constexpr std::array<std::chrono::milliseconds, 3> updateLockCheckDelays{
        std::chrono::milliseconds{110}, std::chrono::milliseconds{380}, std::chrono::milliseconds{850}};
    static constexpr std::array<std::chrono::milliseconds, 2> mirrorRefitRepeatDelays{std::chrono::milliseconds{200},
                                                                                      std::chrono::milliseconds{520}};
    // A front window saved at an earlier teardown is brought back for this long.
    static constexpr std::chrono::seconds savedAnchorMaxAge{7200};

    // What a successful configuration job hands the window lock.
    struct Completion {
        const StreamConfig& working;
        bool isStart = false;
        bool windowsMoved = false;  // capture stopped, refit requested or display changed
        uint64_t sequence = 0;
        const WindowLockMoment& moment;
        const std::optional<OVRailWindowItem>& livePreMirrorAnchor;
        const RotationResumeState& resume;
    };

    StreamWindowLock(const std::shared_ptr<StreamSessionPort>& session, const StreamServices& services,
                     std::shared_ptr<StreamState> state);

    // Taken when a configuration job begins.
    WindowLockMoment noteMoment() const;
    // A start resumes the lock (not for `trackpadOnly` or `isolatedSeat`);
    // an update that moved the windows has the noted anchor checked; a
    // mirrored refit is repeated unless a newer configuration came.
    void complete(const Completion& done);
    // Raises `anchor` again, `delay` from now, when it drifted.
    void scheduleWindowLockCheck(std::chrono::milliseconds delay, const WindowLockMoment& moment,
                                 const OVRailWindowItem& anchor);
    // Refits the mirrored display's windows again, `delay` from now, unless
    // a newer configuration came (with `ignoreSequence` false); the catalog
    // works asynchronously, nothing waits for it.
    void scheduleDelayedMirrorRefit(std::chrono::milliseconds delay, uint64_t sequence, bool ignoreSequence,
                                    const WindowLockMoment& moment, const MirrorRefitRequest& request);

  private:
    // The window to keep in front after a start.
    void resume(const Completion& done);
    // The check of both kinds of timer, when it fires.
    static bool nobodyActedSince(StreamSessionPort& session, const StreamServices& services, StreamState& state,
                                 const WindowLockMoment& moment);

    StreamSessionPort& session_;
    const std::weak_ptr<StreamSessionPort> weakSession_;
    const StreamServices& services_;
    const std::shared_ptr<StreamState> state_;
};

}  // namespace orvane
