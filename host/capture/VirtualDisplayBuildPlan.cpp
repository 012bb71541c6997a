#include "host/capture/VirtualDisplayBuildPlan.h"

namespace orvane {

std::string_view VirtualDisplayBuildPlan::actionName() const {
    struct Name {
        std::string_view operator()(const Done&) const { return "done"; }
        std::string_view operator()(const SwitchExistingMode&) const { return "switchExistingMode"; }
        std::string_view operator()(const PollExisting&) const { return "pollExisting"; }
        std::string_view operator()(const ApplyAndPoll&) const { return "applyAndPoll"; }
        std::string_view operator()(const CreateFresh&) const { return "createFresh"; }
    };
    return std::visit(Name{}, step);
}

}  // namespace orvane
