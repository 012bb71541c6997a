#pragma once

#include <string>

namespace orvane {

// The program's second role, "--seat-agent": the guest agent on this
// machine's own simulated desktop, until SIGTERM or SIGINT (exit status 0).
// Diagnostics go to stderr: connection changes always, every envelope and
// injected event with ORVANE_LOG_LEVEL=debug.
int runSeatAgent(const std::string& configPath);

}  // namespace orvane
