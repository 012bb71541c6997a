#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class UserDefaults;

// Where the beacon lives: the repository owner's account and the hosts of
// the code-hosting service and its delivery network. Every one is a user
// setting and unset by default, and then the beacon is neither published nor
// fetched, so nothing leaves the machine until a user names the servers.
//
// A host is written "name", "name:port" or "[v6]:port" and is reached over
// https; "https://" in front is allowed. Plain "http://" is accepted only for
// a loopback host (127.0.0.0/8, ::1, localhost), where the local test
// stand-ins run: the bearer token must never cross a network in the clear.
// A host that does not meet these rules makes no URL, like an unset one.
struct BeaconSettings {
    static constexpr std::string_view ownerKey = "OrvaneHost.beacon.owner";
    static constexpr std::string_view apiHostKey = "OrvaneHost.beacon.apiHost";
    static constexpr std::string_view rawContentHostKey = "OrvaneHost.beacon.rawContentHost";
    // The three delivery hosts in order, separated by ",".
    static constexpr std::string_view deliveryHostsKey = "OrvaneHost.beacon.deliveryHosts";
    static constexpr std::string_view purgeHostKey = "OrvaneHost.beacon.purgeHost";

    static constexpr std::string_view repository = "quintle-beacon";
    static constexpr std::string_view branch = "main";
    static constexpr std::string_view fileName = "orvane-v6.enc";

    std::string owner{};
    std::string apiHost{};
    std::string rawContentHost{};
    std::array<std::string, 3> deliveryHosts{};
    std::string purgeHost{};

    // The settings as stored; missing keys stay empty.
    [[nodiscard]] static BeaconSettings fromUserDefaults(const UserDefaults& defaults);

    // "<api>/repos/<owner>/quintle-beacon/contents/orvane-v6.enc".
    [[nodiscard]] std::optional<std::string> contentsURL() const;
    // "<purge>/gh/<owner>/quintle-beacon@main/orvane-v6.enc".
    [[nodiscard]] std::optional<std::string> purgeURL() const;
    // The three delivery mirrors ("<host>/gh/<owner>/quintle-beacon@main/
    // orvane-v6.enc") then the raw-content one ("<raw>/<owner>/
    // quintle-beacon/main/orvane-v6.enc"), each only when it can be formed.
    [[nodiscard]] std::vector<std::string> mirrorURLs() const;

    // "https://host[:port]" (or the loopback "http://..." kept), or nothing.
    [[nodiscard]] static std::optional<std::string> baseURL(std::string_view host);

    // "/gh/<owner>/quintle-beacon@main/orvane-v6.enc", the path of the
    // delivery mirrors and of the purge.
    std::string deliveryPath() const;

    friend bool operator==(const BeaconSettings&, const BeaconSettings&) = default;
};

}  // namespace orvane
