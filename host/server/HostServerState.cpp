#include "host/server/HostServerState.h"

#include <fmt/format.h>

namespace orvane {

std::string toString(const HostServerState& state) {
    using Kind = HostServerState::Kind;
    switch (state.kind) {
        case Kind::connected: return fmt::format("connected({}, {})", state.deviceName, toString(state.path));
        case Kind::streaming: return fmt::format("streaming({}, {})", state.deviceName, toString(state.path));
        case Kind::error: return fmt::format("error({})", state.errorText);
        case Kind::stopped: return "stopped";
        case Kind::listening: return "listening";
    }
    return "stopped";
}

}  // namespace orvane
