#pragma once

#include <string_view>

#include "platform/runtime/ThreadSignal.h"

namespace orvane {

// The rules both runtimes apply to every wait (signal waits and sleeps).

// Aborts unless the calling thread may wait where it stands: inside no queue,
// or only inside blocking queues. `who` names the waiter in the message.
void checkMayWait(std::string_view who);

// The answer of every wait once the runtime stops. It counts the answers given
// on the calling thread: a body that waits on after being told to stop would
// spin inside the runtime's destructor, so past a limit no unwinding reaches
// that is a programming error.
WaitResult stoppedWaitResult();

}  // namespace orvane
