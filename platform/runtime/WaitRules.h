#pragma once

#include "platform/runtime/ThreadSignal.h"

namespace orvane {

// The rules both runtimes apply to every wait.

// The answer of every wait once the runtime stops. It counts the answers given
// on the calling thread: a body that waits on after being told to stop would
// spin inside the runtime's destructor, so past a limit no unwinding reaches
// that is a programming error.
WaitResult stoppedWaitResult();

}  // namespace orvane
