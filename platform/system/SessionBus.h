#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace orvane {

// A client connection to the user's session bus, or to the bus at `address`
// when one is given (tests run a private daemon). None on failure, with the
// negative errno in *result.
sd_bus* openSessionBus(const std::string& address, int* result);

}  // namespace orvane
