#pragma once

#include <memory>

#include "host/session/HostSessionFactory.h"
#include "host/session/SessionCore.h"
#include "host/session/SessionServices.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// Makes real HostSessions: one per transport, each with its own queues and
// engines (every engine maker is required) and the shared services given
// here. It also owns the background
// runner that every session's activation job shares
// ("com.vardel.orvane.session.background").
class DefaultHostSessionFactory final : public HostSessionFactory {
  public:
    DefaultHostSessionFactory(Runtime& runtime, SessionServices services, SessionEngineMakers makers);

    std::shared_ptr<HostSessionInterface> makeControlSession(std::shared_ptr<StreamConnection> connection,
                                                             std::optional<AdmittedHello> admitted,
                                                             const HostSessionContext& context,
                                                             PhysicalInterfaceResolver resolver) override;
    std::shared_ptr<HostSessionInterface> makeSingleUDPSession(SingleUDPRawSend send, std::string remoteIP,
                                                               NetworkPathKind path,
                                                               const HostSessionContext& context) override;
    std::shared_ptr<HostSessionInterface> makeUSBSession(std::shared_ptr<USBChannelInterface> channel,
                                                         const HostSessionContext& context) override;

  private:
    SessionCore::Options options(SessionTransport transport, const HostSessionContext& context) const;

    Runtime& runtime_;
    const SessionServices services_;
    const SessionEngineMakers makers_;
    const std::shared_ptr<SerialAsyncExecutor> backgroundExecutor_;
};

}  // namespace orvane
