#pragma once

namespace orvane {

// The physical mouse fence as the host server uses it.
class PhysicalMouseFenceInterface {
  public:
    virtual ~PhysicalMouseFenceInterface() = default;

    // Forgets the virtual display, the cursor ownership and the bypass, stops
    // the event tap and publishes the inactive state.
    virtual void deactivate() = 0;
};

}  // namespace orvane
