#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/rail/OVFerrisRailIdentifiable.h"
#include "host/rail/RailWindowRecords.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"

namespace orvane {

// How one enumeration turns the window list, the running apps and each app's
// accessibility windows into the rail's ranked windows. Pure: the engine reads
// the list, the apps and the probes and hands them in; nothing here reads a
// clock or calls the platform, so every rule is tested as a table.
//
// A window the list numbers becomes "wid:<number>"; an accessibility window
// the list lacks (a hidden app's) becomes "pid:<pid>:main" when it is the
// app's only eligible window, else "pid:<pid>:ax:<key>" with the key from its
// title, or from its size and place when untitled; a list window no
// accessibility window claimed (another space, the strip) joins only when it
// is known from an earlier run, fills a display, or is the one visible
// window of an app that showed accessibility nothing.
struct RailEnumerationPolicy {
    // Tunables of the matching and the cross-space selection (points).
    struct Tuning {
        static constexpr double geometryMatchTolerance = 20;
        static constexpr double minimisedMatchTolerance = 24;
        static constexpr double displayMatchTolerance = 6;
        static constexpr double stripRowTolerance = 4;
        static constexpr double minListWidth = 24;
        static constexpr double minListHeight = 20;
        static constexpr double minListAlpha = 0.01;
        static constexpr double noStripY = 99999.0;
        static constexpr int64_t noZIndex = 99999;
    };

    // The list's entries that may become rail windows, by owner pid in list
    // order, and the numbers of all of them.
    struct WindowListScan {
        std::unordered_map<int32_t, std::vector<CGWindowEntry>> entriesByPid{};
        WindowNumberSet keptNumbers{};
        // A list that gives one number to two entries (a faulty one) lets
        // one app's minimised windows hide another app's leftovers.
        bool numbersRepeat = false;
    };

    // One list entry at list position zIndex, when it passes the filters:
    // layer 0, alpha above 0.01 when given, an owner other than ownPid and
    // not an excluded system owner, usable bounds of at least 24 × 20, not an
    // off-screen phantom (an untitled menu-bar-like strip, or a 500 × 500 or
    // 64 × 64 placeholder at x = 0), and a window number.
    static std::optional<CGWindowEntry> keptEntry(const WindowListEntry& entry, int64_t zIndex, int32_t ownPid);
    static WindowListScan scanWindowList(std::span<const WindowListEntry> list, int32_t ownPid);

    // The running apps whose windows are examined, in the workspace's order:
    // regular, live, not ownPid, not an excluded name or ecosystem app, and
    // with list entries or hidden. Names and bundle identifiers come back as
    // well-formed UTF-8 (U+FFFD for bad bytes).
    static std::vector<CandidateApp> candidateApps(std::span<const RunningApplication> apps, int32_t ownPid,
                                                   const WindowListScan& scan);

    // Which untaken list entry an eligible accessibility window with frame
    // `frame` and normalised title `title` is: the closest by geometry
    // (within 20 in each measure), else by title (equal before prefix, on
    // stage before strip before the rest), else the first on stage, the first
    // strip, the first named, else the app's only entry. `names` are the
    // entries' normalised, lower-cased list titles.
    // Its first rule alone: the untaken entry closest by geometry.
    static std::optional<size_t> chooseEntryByGeometry(const Rect& frame, std::span<const CGWindowEntry> entries,
                                                       const std::vector<bool>& taken);
    static std::optional<size_t> chooseEntry(const Rect& frame, std::string_view title,
                                             std::span<const CGWindowEntry> entries, std::span<const std::string> names,
                                             const std::vector<bool>& taken);

    // The key of an eligible window the list lacks: its title when no other
    // window of the app has it, the title and ordinal when several do, else
    // "<width>x<height>:<index>" with the size truncated.
    static std::string axWindowKey(std::string_view title, size_t titleCount, size_t ordinal, const Rect& frame,
                                   size_t eligibleIndex);

    // The leftovers of one app that enter the rail (see the class comment).
    static std::vector<CrossSpaceCGWindowInfo> selectCrossSpaceWindows(
        std::span<const CrossSpaceCGWindowInfo> leftovers, std::span<const Rect> displays,
        std::span<const Rect> minimizedFrames, const WindowNumberSet& knownWindowIDs, bool hasEligibleAXWindows);

    // On stage first (front to back), then strip windows (top to bottom,
    // rows within 4 points by list order), then list order, then id. Stable.
    static bool ranksBefore(const RankedItem& a, const RankedItem& b);
    static std::vector<OVRailWindowItem> rank(std::vector<RankedItem> items);
    // rank() over items held elsewhere, taken in the order given; the items
    // are moved out.
    static std::vector<OVRailWindowItem> rank(std::vector<RankedItem*> items);

    struct Input {
        std::span<const CandidateApp> candidates{};
        std::span<const std::vector<AXWindowProbe>> probes{};  // one list per candidate
        const KnownRailWindows* knownWindows = nullptr;        // the pruned cache of this run
        std::span<const Rect> displays{};
        const WindowNumberSet* keptNumbers = nullptr;
    };
    struct Output {
        std::vector<OVRailWindowItem> items{};  // ranked
        WindowNumberSet liveCGWindowIDs{};
        KnownRailWindows learned{};   // what to remember of the matched windows
        WindowNumberSet minimized{};  // numbers to forget
    };
    static Output assemble(const Input& input);

    // assemble() in two steps, so that the engine can build each app's share
    // on the thread that probed the app, while other apps are still being
    // asked: an app's share depends only on the app, its probes and what
    // every share reads of the run, unless the list's numbers repeat; the
    // shares then combine in candidate order, as assemble() does.
    struct RunContext {
        const KnownRailWindows* knownWindows = nullptr;  // the pruned cache of this run
        std::span<const Rect> displays{};
        // The numbers the apps before this one minimised; they matter only
        // when the list's numbers repeat.
        const WindowNumberSet* minimizedBefore = nullptr;
    };
    struct AppShare {
        std::vector<RankedItem> ranked{};  // not ranked yet
        KnownRailWindows learned{};
        WindowNumberSet minimized{};
    };
    static AppShare assembleApp(const CandidateApp& app, std::span<const AXWindowProbe> probes, const RunContext& run);
    // One share per candidate, in candidate order.
    static Output combine(std::vector<AppShare> shares, const WindowNumberSet& keptNumbers);

    // combine() one share at a time, as each app's probes come back: the
    // learned and minimised windows and the live numbers are taken in as the
    // shares arrive, so that only the ranking is left once the last one is
    // in. The items are ranked in candidate order whatever the order of
    // arrival. A number two shares both learn (a list that repeats numbers)
    // keeps the word of the share added last, so such shares are added in
    // candidate order. Not thread-safe: shares added from several threads
    // are added under one lock.
    class ShareFold {
      public:
        ShareFold(size_t candidates, const WindowNumberSet& keptNumbers);
        // The share of candidate `index`, once.
        void add(size_t index, AppShare share);
        Output finish() &&;

      private:
        const WindowNumberSet& keptNumbers_;
        std::vector<std::vector<RankedItem>> ranked_;  // by candidate
        Output out_;
        bool started_ = false;  // the live numbers are taken from keptNumbers_
    };
};

}  // namespace orvane
