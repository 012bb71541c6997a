#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "host/stream/SessionStreamingState.h"

namespace orvane {

// A port that lends its caller the streaming share of a session's state
// under the session's lock: withState runs a function on the view and hands
// back what it returns, and the session supplies withStreamState. The stream
// side and the control dispatcher reach the state this one way.
class StreamStateLender {
  public:
    virtual ~StreamStateLender() = default;

    // Runs `function(view)` under the session's state lock and returns its
    // result. The function must not send, seal, decode, wait or call back.
    template <class F>
    auto withState(F&& function) -> std::invoke_result_t<F&, StreamStateView&> {
        using Result = std::invoke_result_t<F&, StreamStateView&>;
        if constexpr (std::is_void_v<Result>) {
            withStreamState([&](StreamStateView& view) { function(view); });
        } else {
            std::optional<Result> result;
            withStreamState([&](StreamStateView& view) { result.emplace(function(view)); });
            return std::move(*result);
        }
    }

  protected:
    virtual void withStreamState(const std::function<void(StreamStateView&)>& function) = 0;
};

}  // namespace orvane
