#include "host/workspace/RailPushPolicy.h"

#include <algorithm>

namespace orvane {

std::string RailPushPolicy::signature(const OVRailSnapshot& snapshot) {
    std::string text;
    for (size_t i = 0; i < snapshot.items.size(); ++i) {
        const auto& item = snapshot.items[i];
        if (i > 0) text += ';';
        text += item.id;
        text += '|';
        text += item.bundleID;
        text += '|';
        text += item.title;
    }
    text += '#';
    text += std::to_string(snapshot.activeIndex);
    text += snapshot.locked ? "#1" : "#0";
    return text;
}

RailPushDecision RailPushPolicy::decide(RailPushBook& book, const OVRailSnapshot& snapshot,
                                        const std::string& signature, double nowUptime, bool force) {
    if (!force && signature == book.lastPushedSignature) return {.generation = book.pushGeneration};
    ++book.pushGeneration;
    book.lastPushedSignature = signature;
    book.lastPushedSnapshot = snapshot;

    RailPushDecision decision{.shouldSend = true, .generation = book.pushGeneration};
    for (const auto& item : snapshot.items) {
        const auto& bundleID = item.bundleID;
        if (bundleID.empty() || book.sentIconBundleIDs.contains(bundleID) ||
            book.inFlightIconBundleIDs.contains(bundleID)) {
            continue;
        }
        const auto failed = book.failedIconUntil.find(bundleID);
        if (failed != book.failedIconUntil.end() && failed->second > nowUptime) continue;
        // In flight from here on, so a bundle is asked for once per decision.
        book.inFlightIconBundleIDs.insert(bundleID);
        decision.iconRequests.push_back({.bundleID = bundleID, .pid = item.pid});
    }
    return decision;
}

bool RailPushPolicy::tickAsksPush(uint64_t previousFingerprint, uint64_t fingerprint, uint64_t tickCounter) {
    return fingerprint != previousFingerprint || tickCounter % Tuning::quietTickPeriod == 0;
}

WindowRailSnapshot RailPushPolicy::wireSnapshot(const OVRailSnapshot& snapshot,
                                                const std::map<std::string, Bytes>& icons) {
    WindowRailSnapshot wire{.entries = {}, .activeIndex = snapshot.activeIndex, .locked = snapshot.locked};
    wire.entries.reserve(snapshot.items.size());
    std::set<std::string> iconed;
    for (const auto& item : snapshot.items) {
        WindowRailItemInfo entry{
            .id = item.id,
            .windowNumber = static_cast<uint32_t>(std::clamp<int64_t>(item.windowNumber, 0, UINT32_MAX)),
            .bundleID = item.bundleID,
            .appName = item.appName,
            .title = item.title,
            .isOnScreen = item.isOnScreen,
        };
        const auto icon = icons.find(item.bundleID);
        if (icon != icons.end() && iconed.insert(item.bundleID).second) entry.iconPNG = icon->second;
        wire.entries.push_back(std::move(entry));
    }
    return wire;
}

}  // namespace orvane
