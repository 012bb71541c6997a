#pragma once

#include <string_view>

namespace orvane {

// What a closing session does with its virtual workspace (its virtual display
// and the windows it moved there).
enum class VirtualWorkspaceClosePolicy {
    handoffToReplacementSession,  // leave it to the session that replaces this one
    preserveForGracePeriod,       // leave it in place; the server tears it down after a grace period
    tearDownImmediately,          // remove it now
};

constexpr std::string_view toString(VirtualWorkspaceClosePolicy policy) {
    switch (policy) {
        case VirtualWorkspaceClosePolicy::handoffToReplacementSession: return "handoffToReplacementSession";
        case VirtualWorkspaceClosePolicy::preserveForGracePeriod: return "preserveForGracePeriod";
        case VirtualWorkspaceClosePolicy::tearDownImmediately: return "tearDownImmediately";
    }
    return "tearDownImmediately";
}

}  // namespace orvane
