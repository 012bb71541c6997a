#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// Why the virtual display could not be had.
struct VirtualDisplayError {
    enum class Kind : uint8_t {
        allocationFailed,           // a class could not be instantiated (className says which)
        runtimeClassesUnavailable,  // the system offers no virtual displays
        applySettingsFailed,        // a new display rejected its modes, or mirroring would not let go
        invalidDisplayID,           // the display got no ID, or ended or changed during the build
    };

    Kind kind = Kind::runtimeClassesUnavailable;
    std::string className{};

    static VirtualDisplayError allocationFailed(std::string className) {
        return {Kind::allocationFailed, std::move(className)};
    }
    static VirtualDisplayError runtimeClassesUnavailable() { return {Kind::runtimeClassesUnavailable, {}}; }
    static VirtualDisplayError applySettingsFailed() { return {Kind::applySettingsFailed, {}}; }
    static VirtualDisplayError invalidDisplayID() { return {Kind::invalidDisplayID, {}}; }

    friend bool operator==(const VirtualDisplayError&, const VirtualDisplayError&) = default;
};

// The user-facing description, e.g. "CGVirtualDisplay.applySettings rejected
// the requested display modes."
std::string message(const VirtualDisplayError& error);

}  // namespace orvane
