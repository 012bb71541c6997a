#include "host/capture/VirtualDisplayModeSwitcher.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/capture/VirtualDisplayModeRules.h"

namespace orvane {

namespace {

using Rules = VirtualDisplayModeRules;

}  // namespace

VirtualDisplayModeSwitcher::VirtualDisplayModeSwitcher(std::shared_ptr<const WindowServer> windowServer,
                                                       std::shared_ptr<DisplayConfiguration> displays,
                                                       std::shared_ptr<ThreadSignal> sleeper)
    : windowServer_(std::move(windowServer)), displays_(std::move(displays)), sleeper_(std::move(sleeper)) {}

bool VirtualDisplayModeSwitcher::displayListsExactMode(uint32_t displayID,
                                                       const VirtualDisplayConfiguration& config) const {
    const auto modes = displays_->allModes(displayID);
    if (!modes) return false;
    return std::any_of(modes->begin(), modes->end(),
                       [&config](const DisplayMode& mode) { return Rules::matchesExactly(mode, config); });
}

bool VirtualDisplayModeSwitcher::currentModeMatchesExactly(uint32_t displayID,
                                                           const VirtualDisplayConfiguration& config) const {
    const auto mode = windowServer_->currentMode(displayID);
    return mode && Rules::matchesExactly(*mode, config);
}

bool VirtualDisplayModeSwitcher::currentModeMatchesLoosely(uint32_t displayID,
                                                           const VirtualDisplayConfiguration& config) const {
    const auto mode = windowServer_->currentMode(displayID);
    return mode && Rules::matchesLoosely(*mode, config);
}

bool VirtualDisplayModeSwitcher::currentModeMatchesLooselyWithRefresh(uint32_t displayID,
                                                                      const VirtualDisplayConfiguration& config) const {
    const auto mode = windowServer_->currentMode(displayID);
    return mode && Rules::matchesLooselyWithRefresh(*mode, config);
}

bool VirtualDisplayModeSwitcher::currentModeMatchesLooselyEitherWay(uint32_t displayID,
                                                                    const VirtualDisplayConfiguration& config) const {
    const auto mode = windowServer_->currentMode(displayID);
    return mode && (Rules::matchesLooselyWithRefresh(*mode, config) || Rules::matchesLoosely(*mode, config));
}

std::string VirtualDisplayModeSwitcher::listedModesText(uint32_t displayID) const {
    std::string listed;
    for (const auto& mode : displays_->allModes(displayID).value_or(std::vector<DisplayMode>{})) {
        if (!listed.empty()) listed += ',';
        fmt::format_to(std::back_inserter(listed), "{}x{}px{}x{}@{}", mode.width, mode.height, mode.pixelWidth,
                       mode.pixelHeight, std::llround(mode.refreshRateHz));
    }
    return listed;
}

bool VirtualDisplayModeSwitcher::pollCurrentMode(uint32_t displayID, int checks,
                                                 const std::function<bool(const DisplayMode&)>& passes) {
    for (int check = 1; check <= checks; ++check) {
        const auto mode = windowServer_->currentMode(displayID);
        if (mode && passes(*mode)) return true;
        if (check < checks) pause(Waits::modePoll);
    }
    return false;
}

bool VirtualDisplayModeSwitcher::switchToExistingMode(uint32_t displayID, const VirtualDisplayConfiguration& config) {
    const auto modes = displays_->allModes(displayID);
    if (!modes) return false;
    const auto chosen = Rules::closestExactMode(*modes, config);
    if (!chosen) return false;
    if (displays_->setDisplayMode(displayID, *chosen) != DisplayStatus::success) return false;
    const bool settled = pollCurrentMode(displayID, Waits::switchChecks, [&config](const DisplayMode& mode) {
        return Rules::matchesLooselyWithRefresh(mode, config) || Rules::matchesLoosely(mode, config);
    });
    return settled || currentModeMatchesLooselyWithRefresh(displayID, config);
}

void VirtualDisplayModeSwitcher::selectBestMode(uint32_t displayID, const VirtualDisplayConfiguration& config) {
    auto settlesWithRefresh = [&config](const DisplayMode& mode) {
        return Rules::matchesLooselyWithRefresh(mode, config);
    };
    std::optional<ModeScore> overallBest;
    for (int round = 0; round < Waits::searchRounds; ++round) {
        const auto current = windowServer_->currentMode(displayID);
        if (current && Rules::matchesExactly(*current, config)) return;
        if (round >= 1 && current && Rules::matchesLoosely(*current, config)) return;

        const auto modes = displays_->allModes(displayID);
        const auto roundBest = modes ? Rules::best(*modes, config) : std::nullopt;
        if (roundBest) {
            if (!overallBest || roundBest->score > overallBest->score) overallBest = roundBest;
            // Early rounds hold out for the right rate: the window server may
            // still be bringing it.
            const bool holdOut = round < Waits::strictRateRounds && !roundBest->refreshMatches;
            if (roundBest->isExact && !holdOut) {
                if (currentModeMatchesExactly(displayID, config)) return;
                (void)displays_->setDisplayMode(displayID, roundBest->mode);
                pollCurrentMode(displayID, Waits::settleChecks, settlesWithRefresh);
                return;
            }
        }
        if (round + 1 < Waits::searchRounds) pause(Waits::modePoll);
    }
    if (overallBest && overallBest->score >= Waits::fallbackMinScore) {
        (void)displays_->setDisplayMode(displayID, overallBest->mode);
        pollCurrentMode(displayID, Waits::fallbackChecks, settlesWithRefresh);
    }
}

void VirtualDisplayModeSwitcher::pause(std::chrono::milliseconds duration) {
    // Never notified: see VirtualDisplayManager::pause.
    (void)sleeper_->waitFor(duration);
}

}  // namespace orvane
