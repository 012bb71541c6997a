#pragma once

// The control channel as the rest of the session sends through it: every
// message and welcome recorded and, with an event log, one line of it
// ("sent:<case>", "welcome(sealed=…)"); a file reply over a set size is
// refused as too large for the transport.

#include <fmt/format.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/session/ControlSenderRole.h"
#include "tests/host/server/support/EventLog.h"
#include "tests/host/session/support/FakeLifecycle.h"

namespace orvane::testing {

class FakeControlSender final : public ControlSenderRole {
  public:
    explicit FakeControlSender(EventLog* log = nullptr) : log_(log) {}

    ControlSendResult sendControl(const ControlMessage& message) override {
        record(message);
        if (const auto* file = message.get<ControlMessage::FileDataResponse>();
            file && file->data && file->data->size() > largestFileData) {
            return std::unexpected(ControlSendError::tooLargeForTransport);
        }
        return {};
    }
    void sendControlImmediately(const ControlMessage& message) override { record(message); }
    void sendWelcomeAndSwitchSealing(ControlMessage welcome, bool enableSealedControl) override {
        if (log_) log_->add(fmt::format("welcome(sealed={})", enableSealedControl));
        welcomes_.add(std::move(welcome));
    }

    std::vector<ControlMessage> sent() const {
        std::lock_guard guard(mutex_);
        return sent_;
    }
    std::vector<ControlMessage> welcomes() const { return welcomes_.all(); }
    // The messages sent since the last call.
    std::vector<ControlMessage> freshMessages() {
        std::lock_guard guard(mutex_);
        std::vector<ControlMessage> taken(sent_.begin() + static_cast<long>(seen_), sent_.end());
        seen_ = sent_.size();
        return taken;
    }
    std::vector<std::string> freshCases() {
        std::vector<std::string> names;
        for (const auto& message : freshMessages()) names.emplace_back(message.caseName());
        return names;
    }

    // A file reply carrying more data is refused as too large for the transport.
    size_t largestFileData = SIZE_MAX;

  private:
    void record(const ControlMessage& message) {
        if (log_) log_->add(fmt::format("sent:{}", message.caseName()));
        std::lock_guard guard(mutex_);
        sent_.push_back(message);
    }

    EventLog* const log_;
    mutable std::mutex mutex_;
    std::vector<ControlMessage> sent_;
    size_t seen_ = 0;
    Recorded<ControlMessage> welcomes_;
};

}  // namespace orvane::testing
