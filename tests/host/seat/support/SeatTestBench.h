#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "host/seat/IsolatedSeatSurfaceWindow.h"
#include "host/seat/SeatGuestBridgeServer.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/net/InMemoryNetwork.h"
#include "platform/runtime/VirtualRuntime.h"
#include "tests/host/seat/support/FakeGuestMachine.h"
#include "tests/host/seat/support/SeatBridgePeer.h"

namespace orvane::testing {

inline constexpr std::string_view seatTestToken = "c2VhdC10b2tlbi0zMi1ieXRlcy1sb25nLWVub3VnaCE=";

// One line per event the view took: its kind, place, flags, characters and
// the milliseconds since `base` that it carries.
inline std::string describe(const SeatViewEvent& event, double base) {
    if (const auto* mouse = std::get_if<SeatMouseEvent>(&event)) {
        return fmt::format("mouse {} at {:g},{:g} n{} c{} p{:g} f{:x} +{:g}ms", static_cast<int>(mouse->type),
                           mouse->location.x, mouse->location.y, mouse->eventNumber, mouse->clickCount, mouse->pressure,
                           mouse->modifierFlags, std::round((mouse->timestamp - base) * 1000));
    }
    if (const auto* key = std::get_if<SeatKeyEvent>(&event)) {
        return fmt::format("key {} {} '{}' '{}' f{:x} +{:g}ms", static_cast<int>(key->type), key->keyCode,
                           key->characters, key->charactersIgnoringModifiers, key->modifierFlags,
                           std::round((key->timestamp - base) * 1000));
    }
    const auto& scroll = std::get<SeatScrollEvent>(event);
    return fmt::format("scroll {} {} phase {} momentum {}", scroll.wheel1, scroll.wheel2, scroll.scrollPhase,
                       scroll.momentumPhase);
}

// The simulated desktop's own windows on a 1512 × 982 screen at scale 2, a
// seat bridge on the in-memory network, all on virtual time.
struct SeatTestBench {
    SeatTestBench() {
        bridge = SeatGuestBridgeServer::create({.runtime = runtime,
                                                .network = network,
                                                .expectedToken = std::string(seatTestToken),
                                                .port = 0,
                                                .bindAddress = "127.0.0.1"});
        bridge->start();
        runtime.runUntilIdle();
    }
    ~SeatTestBench() { bridge->stop(); }

    template <class F>
    void onMain(F work) {
        runtime.mainQueue()->async(work);
        runtime.runUntilIdle();
    }
    void advance(std::chrono::milliseconds by) {
        runtime.advance(by);
        runtime.runUntilIdle();
    }
    SeatBridgePeer authenticatedGuest(std::string name = "guest-mac") {
        SeatBridgePeer peer{network.connectTcp(bridge->boundPort(), {"127.0.0.1", 50000})};
        runtime.runUntilIdle();
        peer.send({SeatBridgeEnvelope::Auth{
            .token = std::string(seatTestToken), .guestHostName = std::move(name), .accessibilityGranted = true}});
        runtime.runUntilIdle();
        return peer;
    }

    VirtualRuntime runtime;
    InMemoryNetwork network;
    SimulatedDesktop desktop = SimulatedDesktop::make(runtime, defaultDesktopScene());
    std::shared_ptr<FixedScreenList> screens = FixedScreenList::single(1512, 982, 2);
    std::shared_ptr<SeatGuestBridgeServer> bridge;
};

}  // namespace orvane::testing
