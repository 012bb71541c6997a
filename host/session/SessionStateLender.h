#pragma once

#include <functional>
#include <type_traits>

#include "host/session/SessionState.h"

namespace orvane {

// A port that lends its caller the session's state record under the
// session's lock. The session components that keep their facts in that
// record (the handshake, activation, close, snapshots, the USB binding, the
// reply path) reach it this one way; the session supplies lendState, a test
// a record of its own.
class SessionStateLender {
  public:
    virtual ~SessionStateLender() = default;

    // Runs `function(state)` under the session's state lock. The function
    // must not send, seal, decode, wait or call back.
    virtual void lendState(const std::function<void(SessionState&)>& function) = 0;

    // The same for a function that returns a value (one with a default), which
    // it hands back.
    template <class F>
    requires(!std::is_void_v<std::invoke_result_t<F&, SessionState&>>) auto withState(F&& function) {
        std::invoke_result_t<F&, SessionState&> result{};
        lendState([&](SessionState& state) { result = function(state); });
        return result;
    }
};

}  // namespace orvane
