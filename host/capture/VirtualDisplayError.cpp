#include "host/capture/VirtualDisplayError.h"

#include <fmt/format.h>

namespace orvane {

std::string message(const VirtualDisplayError& error) {
    switch (error.kind) {
        case VirtualDisplayError::Kind::allocationFailed:
            return fmt::format("Failed to instantiate {} via Objective-C runtime.", error.className);
        case VirtualDisplayError::Kind::runtimeClassesUnavailable:
            return "CGVirtualDisplay runtime classes are unavailable on this macOS version.";
        case VirtualDisplayError::Kind::applySettingsFailed:
            return "CGVirtualDisplay.applySettings rejected the requested display modes.";
        case VirtualDisplayError::Kind::invalidDisplayID:
            return "Created virtual display returned kCGNullDirectDisplay.";
    }
    return "Unknown virtual display error.";
}

}  // namespace orvane
