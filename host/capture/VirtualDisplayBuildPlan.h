#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

#include "platform/desktop/VirtualDisplayService.h"

namespace orvane {

// What one acquisition of the virtual display will do, decided from the
// display that exists and the request, cheapest first. The generation is the
// owner generation at planning time: a later step acts on the display only
// while it is still the one planned for.
struct VirtualDisplayBuildPlan {
    // The display already shows the request.
    struct Done {
        uint32_t displayID = 0;
    };
    // The display lists a mode that matches: switch to it.
    struct SwitchExistingMode {
        uint32_t displayID = 0;
        uint64_t generation = 0;
    };
    // The request was applied before but the mode has not settled: search again.
    struct PollExisting {
        uint32_t displayID = 0;
        uint64_t generation = 0;
    };
    // Offer the request's modes to the display, then search.
    struct ApplyAndPoll {
        std::shared_ptr<VirtualDisplay> display;
        uint32_t displayID = 0;
        uint64_t generation = 0;
    };
    // No display, or one too small for the request: make a new one.
    struct CreateFresh {};

    using Step = std::variant<Done, SwitchExistingMode, PollExisting, ApplyAndPoll, CreateFresh>;
    Step step = CreateFresh{};

    // "done", "switchExistingMode", "pollExisting", "applyAndPoll" or "createFresh".
    std::string_view actionName() const;
};

}  // namespace orvane
