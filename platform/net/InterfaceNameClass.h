#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The name an interface is ranked by. Address selection ranks interfaces by
// the naming families of BSD-style systems ("en" wired and Wi-Fi, "bridge",
// "utun" tunnels, "lo" loopback...); Linux names the same kinds differently.
// This maps a Linux name into the family it belongs to, keeping the original
// after a dash so that two interfaces never collapse into one name:
//   eth0, wlp2s0        -> "en-eth0", "en-wlp2s0"   (wired or Wi-Fi; never
//                                                   exactly "en0")
//   docker0, br-1a2b,
//   virbr0              -> "bridge-docker0" ...
//   tun0, tap0, wg0,
//   tailscale0          -> "utun-tun0" ...          (tunnels, never published)
// Names already in a BSD family (en0, enp3s0, bridge100, utun3, lo) and any
// other name are returned unchanged.
std::string interfaceClassName(std::string_view name);

}  // namespace orvane
