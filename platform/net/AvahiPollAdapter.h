#pragma once

#include <avahi-common/watch.h>

#include <asio.hpp>

namespace orvane {

// Runs Avahi's event loop needs on an Asio strand: file-descriptor watches as
// waits on a duplicate of the descriptor (Avahi may watch one descriptor
// twice, once per direction, which an epoll set does not allow), timeouts as
// steady timers. Every Avahi callback runs on the strand, and so must every
// call into the Avahi client that uses this poll.
class AvahiPollAdapter {
  public:
    explicit AvahiPollAdapter(asio::strand<asio::io_context::executor_type> strand);

    AvahiPollAdapter(const AvahiPollAdapter&) = delete;
    AvahiPollAdapter& operator=(const AvahiPollAdapter&) = delete;

    const AvahiPoll* poll() const { return &api_; }
    asio::strand<asio::io_context::executor_type>& strand() { return strand_; }

  private:
    asio::strand<asio::io_context::executor_type> strand_;
    AvahiPoll api_{};
};

}  // namespace orvane
