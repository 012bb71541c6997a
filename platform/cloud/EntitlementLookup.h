#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The signing entitlements of the running process, which decide whether it
// may use the cloud database at all.
class EntitlementLookup {
  public:
    virtual ~EntitlementLookup() = default;
    // The entitlement's value when it is a list of texts; nothing when the
    // process lacks it or it holds anything else.
    virtual std::optional<std::vector<std::string>> stringList(std::string_view entitlement) const = 0;
};

// Linux signs no entitlements into a process: every lookup finds nothing, so
// the cloud stays unused and nothing is sent anywhere.
class ProcessEntitlementLookup final : public EntitlementLookup {
  public:
    std::optional<std::vector<std::string>> stringList(std::string_view) const override { return std::nullopt; }
};

}  // namespace orvane
