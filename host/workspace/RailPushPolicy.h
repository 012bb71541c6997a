#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "core/control/WindowRailSnapshot.h"
#include "core/rail/OVRailWindowItem.h"

namespace orvane {

// What one session has told its client about the window rail: the last
// accepted push (its generation, text signature and snapshot) and which
// apps' icons the client has, is about to get, or cannot get for a while.
// The session workspace keeps it under its lock; the policy below reads and
// updates it.
struct RailPushBook {
    uint64_t pushGeneration = 0;
    std::string lastPushedSignature{};
    std::optional<OVRailSnapshot> lastPushedSnapshot{};
    std::set<std::string> sentIconBundleIDs{};
    std::set<std::string> inFlightIconBundleIDs{};
    std::map<std::string, double> failedIconUntil{};  // bundle ID → seconds of uptime
};

// One icon to fetch: the app's bundle ID and a process of it.
struct RailIconRequest {
    std::string bundleID{};
    int32_t pid = 0;

    friend bool operator==(const RailIconRequest&, const RailIconRequest&) = default;
};

// Whether a snapshot goes to the client, under which generation (the book's
// after the decision), and the icons to fetch for it, in rail order.
struct RailPushDecision {
    bool shouldSend = false;
    uint64_t generation = 0;
    std::vector<RailIconRequest> iconRequests{};

    friend bool operator==(const RailPushDecision&, const RailPushDecision&) = default;
};

// The window rail's push decisions: when a snapshot is new to the client,
// which icons it still lacks, what the sync timer's tick asks for, and the
// wire form of a snapshot. The session workspace feeds it and applies the
// decisions; nothing here touches an engine, a lock or a clock.
struct RailPushPolicy {
    struct Tuning {
        // The sync timer polls the topology fingerprint every 4 s (600 ms
        // leeway) and looks at the full rail on every 4th tick even when the
        // fingerprint holds still: a quiet rail is re-examined every 16 s.
        static constexpr std::chrono::milliseconds syncInterval{4000}, syncLeeway{600};
        static constexpr uint64_t quietTickPeriod = 4;
        // The engine keeps a rail locked for 15 s after the last step; 200 ms
        // later the live rail is pushed again.
        static constexpr std::chrono::milliseconds lockExpiryRepush{15200};
        // Icons (160 × 160 PNG) over a single UDP flow travel two at a time,
        // 140 ms apart; elsewhere all in one follow-up.
        static constexpr size_t singleUdpIconBatch = 2;
        static constexpr std::chrono::milliseconds iconBatchPause{140};
        // An icon that could not be drawn is not asked for again for 60 s.
        static constexpr double failedIconRetrySeconds = 60;
        // Focus probes after a rail focus completed and after a rail close;
        // the close's second push, for a window that takes a moment to go.
        static constexpr std::chrono::milliseconds focusFastProbe{65}, focusSettleProbe{240};
        static constexpr std::chrono::milliseconds closeFastProbe{90}, closeSettleProbe{320};
        static constexpr std::chrono::milliseconds closeFollowUpPush{240};
    };

    // What the client would see of a snapshot, as text: each item's
    // "id|bundleID|title", joined with ";", then "#activeIndex#locked".
    // Example: [wid:41 Mail "Inbox", wid:7 Notes ""] active 1, locked →
    // "wid:41|com.apple.mail|Inbox;wid:7|com.apple.Notes|#1#1". The app's
    // name, pid, window number, frame and on-screen flag stay out: a change
    // of those alone is not worth a push.
    [[nodiscard]] static std::string signature(const OVRailSnapshot& snapshot);

    // The decision on one snapshot, made under the workspace's lock. Sent
    // when forced or when its signature differs from the last accepted one;
    // an accepted snapshot bumps the generation, becomes the last one, and
    // asks once for each app's icon the client neither has nor is getting,
    // unless the app's icon failed and `nowUptime` is before its retry time.
    [[nodiscard]] static RailPushDecision decide(RailPushBook& book, const OVRailSnapshot& snapshot,
                                                 const std::string& signature, double nowUptime, bool force);

    // Whether a sync tick asks for an unforced push: the fingerprint moved
    // since the last tick, or `tickCounter` (counted from 1) is a multiple
    // of 4. The first tick compares with 0 and so always asks.
    [[nodiscard]] static bool tickAsksPush(uint64_t previousFingerprint, uint64_t fingerprint, uint64_t tickCounter);

    // The snapshot on the wire. A negative window number goes as 0. The
    // first item of each app in `icons` carries its PNG; the app's later
    // items carry none.
    [[nodiscard]] static WindowRailSnapshot wireSnapshot(const OVRailSnapshot& snapshot,
                                                         const std::map<std::string, Bytes>& icons = {});
};

}  // namespace orvane
