#pragma once

#include <pulse/pulseaudio.h>

namespace orvane {

// Hands an operation's end to `op` (`finish(true)` when DONE, false when
// CANCELLED, as when the context went away, or when there was no operation)
// and deletes it. Every operation ends one of these ways, so `op` is never
// leaked and never outlives its last callback. On the loop thread.
template <class Op>
void trackPulseOperation(pa_operation* operation, Op* op) {
    if (!operation) {
        op->finish(false);
        delete op;
        return;
    }
    pa_operation_set_state_callback(
        operation,
        [](pa_operation* ended, void* user) {
            const auto state = pa_operation_get_state(ended);
            if (state == PA_OPERATION_RUNNING) return;
            pa_operation_set_state_callback(ended, nullptr, nullptr);
            auto* finished = static_cast<Op*>(user);
            finished->finish(state == PA_OPERATION_DONE);
            delete finished;
        },
        op);
    pa_operation_unref(operation);
}

}  // namespace orvane
