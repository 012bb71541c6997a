#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Bytes.h"
#include "core/control/NetworkPathKind.h"
#include "core/control/StreamConfig.h"
#include "core/control/WindowInfo.h"
#include "host/session/ControlSenderRole.h"
#include "host/session/LifecycleRole.h"
#include "host/session/QueuesRole.h"
#include "host/session/RequestHandlersInterface.h"
#include "host/session/SessionServices.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// What the hello handler hands activation once it committed the session.
struct ActivationRequest {
    std::string deviceName{};
    NetworkPathKind activePath = NetworkPathKind::manual;
    Bytes sessionSalt{};
    StreamConfig negotiatedConfig{};
    std::vector<VideoCodecType> hostCodecs{};
    bool sealedControl = false;
};

// Activation: the job, on the shared background runner, that turns an
// authenticated session into the active one. It lets the server displace any
// older session, sends `welcome` (plain) and switches sealed control on in
// the same control-queue task, starts the clipboard monitor, the workspace
// observers and the statistics timer, tells the server, publishes the first
// snapshot, flags the first frame as a keyframe, pushes the seat status and
// the app catalog, and warns the client when the Mac lacks accessibility
// trust. It starts no stream.
//
// It checks the session once, at its start (gone, closed or displaced: no
// welcome, no callbacks); later steps rely on their own guards and on close
// to undo what was started. Because the welcome job and every later send go
// through the control queue in order, the client reads `welcome` before the
// accessibility warning and before the app catalog.
//
// It reaches its session through its roles, the engines and services, the
// snapshots through its Links and the request handlers through their
// interface.
class SessionActivation {
  public:
    static constexpr std::chrono::seconds statsInterval{1};
    static constexpr std::chrono::milliseconds statsLeeway{150};
    // The window list for `welcome` is awaited at most this long.
    static constexpr std::chrono::seconds windowFetchDeadline{10};
    static constexpr std::string_view accessibilityWarning =
        "Mac 端尚未授予「辅助功能」权限，手指触控和键鼠暂被系统拦截。请在 Mac「系统设置 → 隐私与安全性 → "
        "辅助功能」勾选 OrvaneHost。";

    struct Parts {
        LifecycleRole& lifecycle;         // the flags, the owner's callbacks, the statistics timer; what welcome names
        ControlSenderRole& control;       // the welcome and the warning
        QueuesRole& queues;               // the background runner, the control and main queues
        SessionEngines& engines;          // clipboard, workspace observers, the stream's figures and keyframe
        const SessionServices& services;  // the window list, the isolated seat, accessibility trust
    };
    struct Links {
        // Builds a snapshot and hands it to the owner (see SessionSnapshots); required.
        std::function<void()> publishSnapshot;
    };

    SessionActivation(Parts parts, Links links, RequestHandlersInterface& requests);

    // Enqueues the job on the background runner, holding the session weakly.
    void start(ActivationRequest request);

  private:
    void run(JobContext& job, const ActivationRequest& request);
    std::vector<WindowInfo> fetchWindows(JobContext& job);
    void startStatisticsTimer();

    const Parts parts_;
    const Links links_;
    RequestHandlersInterface& requests_;
};

}  // namespace orvane
