#pragma once

#include <asio.hpp>
#include <memory>

#include "platform/net/NetContext.h"
#include "platform/net/ServiceAdvertiser.h"

namespace orvane {

// ServiceAdvertiser through the Avahi daemon (over D-Bus), driven by an
// AvahiPollAdapter on the io context. The client is made with
// AVAHI_CLIENT_NO_FAIL: a daemon that is missing, or goes away, is logged, and
// the service is announced once the daemon is (back) on the bus. A name
// collision announces Avahi's alternative name ("Name #2").
class AvahiServiceAdvertiser final : public ServiceAdvertiser {
  public:
    explicit AvahiServiceAdvertiser(std::shared_ptr<NetContext> context);
    // Withdraws and frees the client on the io strand, waiting for it; never
    // destroy an advertiser from an io thread of its context.
    ~AvahiServiceAdvertiser() override;

    void advertise(ServiceRecord record) override;
    void withdraw() override;

  private:
    class Session;
    std::shared_ptr<Session> session_;
};

}  // namespace orvane
