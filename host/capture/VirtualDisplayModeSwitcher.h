#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/capture/VirtualDisplayConfiguration.h"
#include "platform/desktop/DisplayConfiguration.h"
#include "platform/desktop/WindowServer.h"
#include "platform/runtime/ThreadSignal.h"

namespace orvane {

// Brings a display to the mode a request needs among the modes it lists: it
// reads the current and the listed modes, sets one, and polls until the
// window server has taken it. Which display to switch, whether switching in
// place serves at all, and the serialising of changes are the
// VirtualDisplayManager's: every call that switches runs under its topology
// lock, which also makes this the only sleeper on the signal it is handed.
//
// It keeps no state but its services; the reads never wait and may be called
// from anywhere, the switches sleep (see VirtualDisplayManager, "Waiting").
class VirtualDisplayModeSwitcher {
  public:
    // The pauses and poll counts of the switches.
    struct Waits {
        static constexpr std::chrono::milliseconds modePoll{12};  // between mode checks and search rounds
        static constexpr int switchChecks = 12;
        static constexpr int searchRounds = 30;
        static constexpr int strictRateRounds = 16;  // rounds that hold out for an exact mode at the right rate
        static constexpr int settleChecks = 12;
        static constexpr int fallbackChecks = 10;
        static constexpr int fallbackMinScore = 500;
    };

    VirtualDisplayModeSwitcher(std::shared_ptr<const WindowServer> windowServer,
                               std::shared_ptr<DisplayConfiguration> displays, std::shared_ptr<ThreadSignal> sleeper);

    bool displayListsExactMode(uint32_t displayID, const VirtualDisplayConfiguration& config) const;
    bool currentModeMatchesExactly(uint32_t displayID, const VirtualDisplayConfiguration& config) const;
    bool currentModeMatchesLoosely(uint32_t displayID, const VirtualDisplayConfiguration& config) const;
    bool currentModeMatchesLooselyWithRefresh(uint32_t displayID, const VirtualDisplayConfiguration& config) const;
    // Loosely, with or without the rate.
    bool currentModeMatchesLooselyEitherWay(uint32_t displayID, const VirtualDisplayConfiguration& config) const;
    // The listed modes as "<W>x<H>px<PW>x<PH>@<R>", comma-separated; "" when
    // none can be read.
    std::string listedModesText(uint32_t displayID) const;

    // Switches to the listed exact mode closest in rate and waits up to 11 ×
    // 12 ms for the display to take it.
    bool switchToExistingMode(uint32_t displayID, const VirtualDisplayConfiguration& config);
    // Up to 30 rounds 12 ms apart: ends when the current mode matches; sets an
    // exact mode (from round 16 on also one at the wrong rate) and waits for
    // it; after the last round sets the best mode seen when it scores 500 or
    // more. Reports nothing: callers read the display afterwards.
    void selectBestMode(uint32_t displayID, const VirtualDisplayConfiguration& config);

  private:
    // Checks up to `checks` times, 12 ms apart; true at the first mode that passes.
    bool pollCurrentMode(uint32_t displayID, int checks, const std::function<bool(const DisplayMode&)>& passes);
    void pause(std::chrono::milliseconds duration);

    const std::shared_ptr<const WindowServer> windowServer_;
    const std::shared_ptr<DisplayConfiguration> displays_;
    const std::shared_ptr<ThreadSignal> sleeper_;
};

}  // namespace orvane
