#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "core/control/ControlMessage.h"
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

}  // namespace orvane::e2e
