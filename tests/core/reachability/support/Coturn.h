#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "tests/platform/net/support/Daemon.h"

namespace orvane::testing {

// One STUN-only coturn process on a loopback port, started and stopped by
// the test by process id. coturn opens its alternative port only with two
// listening addresses, so a test that needs two servers starts two. Only
// the UDP listener is opened: the port was chosen free for UDP, and a
// concurrent test's TCP connections may hold the same number.
class Coturn {
  public:
    // How long a server may take to start on a loaded machine.
    static constexpr std::chrono::seconds startLimit{30};

    static bool installed() { return std::system("command -v turnserver >/dev/null 2>&1") == 0; }

    Coturn(uint16_t port, const std::filesystem::path& folder)
        : port_(port),
          process_({"turnserver", "--stun-only", "-n", "--no-cli", "--no-tls", "--no-dtls", "--no-tcp",
                    "--listening-ip", "127.0.0.1", "--listening-port", std::to_string(port), "--pidfile",
                    (folder / ("turnserver-" + std::to_string(port) + ".pid")).string(), "--log-file", "stdout",
                    "--simple-log"}) {}

    uint16_t port() const { return port_; }

    // True once the server answers a Binding request with a response to that
    // request; false when the process ended first or did not answer within
    // startLimit. Asks again every 100 ms: coturn has no readiness signal of
    // its own, and under load it takes seconds to open its listener.
    bool waitUntilReady() {
        if (!process_.started()) return false;
        LoopbackPeer client;
        const auto deadline = std::chrono::steady_clock::now() + startLimit;
        for (uint8_t attempt = 0; std::chrono::steady_clock::now() < deadline; ++attempt) {
            if (process_.hasExited()) return false;
            const std::vector<uint8_t> request = {0x00, 0x01, 0x00,    0x00, 0x21, 0x12, 0xA4, 0x42, 1,  2,
                                                  3,    4,    attempt, 6,    7,    8,    9,    10,   11, 12};
            client.sendTo(port_, request);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (std::chrono::steady_clock::now() < until) {
                const auto answer = client.receive(std::chrono::milliseconds(20));
                if (answer && answer->bytes.size() >= 20 && answer->bytes[0] == 0x01 && answer->bytes[1] == 0x01 &&
                    std::equal(request.begin() + 4, request.end(), answer->bytes.begin() + 4)) {
                    return true;
                }
            }
        }
        return false;
    }

  private:
    uint16_t port_;
    Daemon process_;
};

// A temporary folder for coturn's pid files, removed with the object.
class CoturnFolder {
  public:
    CoturnFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-coturn-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~CoturnFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace orvane::testing
