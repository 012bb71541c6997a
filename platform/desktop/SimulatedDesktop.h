#pragma once

#include <memory>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/SimulatedAccessibility.h"
#include "platform/desktop/SimulatedWindowServer.h"
#include "platform/desktop/SimulatedWorkspace.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The simulated desktop's model with the interfaces built on it, as the host's
// object graph and the tests take them.
struct SimulatedDesktop {
    // The scene must be valid; activate() of the workspace runs on the runtime's main queue.
    static SimulatedDesktop make(Runtime& runtime, DesktopScene scene);

    std::shared_ptr<DesktopModel> model;
    std::shared_ptr<SimulatedWindowServer> windowServer;
    std::shared_ptr<SimulatedWorkspace> workspace;
    std::shared_ptr<SimulatedAccessibility> accessibility;
};

}  // namespace orvane
