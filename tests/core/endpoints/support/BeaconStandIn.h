#pragma once

#include <string>

#include "core/endpoints/BeaconSettings.h"
#include "tests/platform/net/support/NtfyStandIn.h"

namespace orvane::testing {

// The beacon's outside hosts on loopback, one HTTP stand-in each: the
// code-hosting service's contents API, three delivery mirrors, the raw-content
// mirror and the purge host. Each answers as scripted and records requests.
struct BeaconStandIn {
    BeaconSettings settings() const {
        return {.owner = owner,
                .apiHost = api.baseURL(),
                .rawContentHost = raw.baseURL(),
                .deliveryHosts = {delivery[0].baseURL(), delivery[1].baseURL(), delivery[2].baseURL()},
                .purgeHost = purge.baseURL()};
    }
    std::string contentsPath() const { return "/repos/" + owner + "/quintle-beacon/contents/orvane-v6.enc"; }
    std::string deliveryPath() const { return "/gh/" + owner + "/quintle-beacon@main/orvane-v6.enc"; }
    std::string rawPath() const { return "/" + owner + "/quintle-beacon/main/orvane-v6.enc"; }

    // The service holds a file of version "abc" and takes the new one.
    void acceptPublishing() {
        api.script("GET", contentsPath(), {.body = R"({"sha":"abc","size":120})"});
        api.script("PUT", contentsPath(), {.status = 201, .body = R"({"content":{"sha":"def"}})"});
        purge.script("GET", deliveryPath(), {.body = R"({"status":"finished"})"});
    }

    std::string owner = "ovowner";
    NtfyStandIn api;
    NtfyStandIn delivery[3];
    NtfyStandIn raw;
    NtfyStandIn purge;
};

}  // namespace orvane::testing
