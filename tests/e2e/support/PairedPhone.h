#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "core/control/ControlMessage.h"
#include "core/security/PairingCrypto.h"
#include "core/wire/InputEvent.h"
#include "tests/e2e/TestClient.h"
#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/HostProcess.h"

namespace orvane::e2e {

// A phone from a host's printed pairing link, welcomed on the control port
// and registered on the media port.
struct PairedPhone {
    TestClient control;
    TestMediaClient media;
    ControlMessage::Welcome welcome;
};

// `options` gives the device; its UDP port is the media client's.
inline std::expected<PairedPhone, std::string> connectPairedPhone(const std::string& link,
                                                                  const testing::HostProcess::Ports& ports,
                                                                  TestClient::Options options) {
    using namespace std::chrono_literals;
    auto media = TestMediaClient::open();
    if (!media) return std::unexpected("no media socket");
    options.clientUDPPort = media->port();
    auto phone = TestClient::fromPairingLink(link, std::move(options));
    if (!phone) return std::unexpected(phone.error());
    if (!phone->connect(ports.control)) return std::unexpected("no control connection");
    const auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    if (!phone->sendHello(nowMs)) return std::unexpected("the hello was not sent");
    auto welcome = phone->receiveCase<ControlMessage::Welcome>(10s);
    if (!welcome) return std::unexpected("no welcome");
    if (!media->registerWith(ports.media, *phone->sessionCrypto(), 10s)) return std::unexpected("not registered");
    return PairedPhone{std::move(*phone), std::move(*media), std::move(*welcome)};
}

// Whether the phone's stream goes quiet before the deadline: the pointer is
// moved between two points until a second passes with no frame and no
// cursor datagram (a stream still running would answer each move).
inline bool streamGoesQuiet(PairedPhone& phone, uint16_t mediaPort, const PairingCrypto& crypto,
                            std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono_literals;
    for (int move = 0; std::chrono::steady_clock::now() < deadline; ++move) {
        if (!phone.media.sendInput(mediaPort, crypto, InputEvent::mouseMoveAbs(move % 2 == 0 ? 0.75f : 0.25f, 0.5f))) {
            return false;
        }
        const auto got = phone.media.receiveUntil(
            crypto, [](const auto& sofar) { return !sofar.frames.empty() || sofar.cursorDatagrams > 0; }, 1s);
        if (got.frames.empty() && got.cursorDatagrams == 0) return true;
    }
    return false;
}

}  // namespace orvane::e2e
