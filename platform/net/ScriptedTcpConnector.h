#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/TcpConnector.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// A TcpConnector for tests on virtual time: each "host:port" answers as
// scripted, after a delay on the runtime's clock, or never (a host that
// does not answer; only cancel() ends the attempt). Unscripted peers never
// answer. Records every attempt.
class ScriptedTcpConnector final : public TcpConnector {
  public:
    struct Answer {
        std::chrono::nanoseconds delay{0};
        TcpConnectOutcome outcome{};
    };

    explicit ScriptedTcpConnector(Runtime& runtime) : runtime_(runtime) {}

    // `answer` nothing: the peer never answers.
    void script(const std::string& host, uint16_t port, std::optional<Answer> answer);

    std::shared_ptr<TcpConnectAttempt> connect(std::string host, uint16_t port, std::shared_ptr<SerialQueue> queue,
                                               Completion completion) override;

    // "host:port" of every attempt, in order.
    std::vector<std::string> attempts() const;
    // Attempts cancelled before they answered.
    size_t cancelledCount() const;

  private:
    struct Attempt;

    Runtime& runtime_;
    mutable std::mutex mutex_;
    std::map<std::string, std::optional<Answer>> scripts_;
    std::vector<std::string> attempts_;
    size_t cancelled_ = 0;
};

}  // namespace orvane
