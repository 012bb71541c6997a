#pragma once

namespace orvane {

// The window catalog, handed by the host server to every session. The server
// itself calls nothing on it; sessions use the real class's own members.
class WindowCatalogInterface {
  public:
    virtual ~WindowCatalogInterface() = default;
};

}  // namespace orvane
