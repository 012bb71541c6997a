#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>

#include "core/common/JsonCoding.h"

namespace orvane::testing {

// The reference companion (korvell_companion.py beside these tests) as a
// child process, spoken to in JSON lines over its stdin and stdout. Every
// answer carries "ok"; a refused request has "ok" false and an "error".
class ReferenceCompanion {
  public:
    // Started under the first python3 that can import python3-cryptography:
    // /usr/bin/python3 (the Debian package scripts/deps.sh installs) before
    // the one on PATH. When none can, why, for the test to print as it skips.
    static std::expected<std::unique_ptr<ReferenceCompanion>, std::string> start();

    ReferenceCompanion(const ReferenceCompanion&) = delete;
    ReferenceCompanion& operator=(const ReferenceCompanion&) = delete;
    ~ReferenceCompanion();

    // One request and its answer. A companion that does not answer within
    // ten seconds, or answers with something other than a JSON object, fails
    // the test and gives {"ok": false, "error": "no answer"}.
    json::Json request(const json::Json& request);

  private:
    ReferenceCompanion(pid_t pid, int toChild, int fromChild) : pid_(pid), toChild_(toChild), fromChild_(fromChild) {}
    std::string readLine();

    pid_t pid_;
    int toChild_;
    int fromChild_;
    std::string buffered_;
};

}  // namespace orvane::testing
