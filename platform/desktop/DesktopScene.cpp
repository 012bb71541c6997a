#include "platform/desktop/DesktopScene.h"

#include <array>

#include "core/common/JsonCoding.h"

namespace orvane {

std::string_view toString(ActivationPolicy policy) {
    switch (policy) {
        case ActivationPolicy::regular: return "regular";
        case ActivationPolicy::accessory: return "accessory";
        case ActivationPolicy::prohibited: return "prohibited";
    }
    return "unknown";
}

std::optional<ActivationPolicy> activationPolicyFromString(std::string_view text) {
    static constexpr std::array policies = {ActivationPolicy::regular, ActivationPolicy::accessory,
                                            ActivationPolicy::prohibited};
    return json::caseNamed(text, policies);
}

}  // namespace orvane
