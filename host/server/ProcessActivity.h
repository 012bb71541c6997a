#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orvane {

// Activities the process holds while a client streams, so that the system
// keeps its timers precise. Linux coalesces no timers of a foreground process
// that an activity could switch off, so this only records what is held, for
// the dashboard and for tests. Any thread.
class ProcessActivity {
  public:
    struct Options {
        bool userInitiatedAllowingIdleSystemSleep = false;
        bool latencyCritical = false;
        friend bool operator==(const Options&, const Options&) = default;
    };

    using Token = uint64_t;

    Token begin(Options options, std::string reason);
    // Ending an unknown or ended token does nothing.
    void end(Token token);

    std::vector<std::string> activeReasons() const;

  private:
    mutable std::mutex mutex_;
    Token next_ = 1;
    std::map<Token, std::string> active_;
};

}  // namespace orvane
