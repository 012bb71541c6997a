#include "host/workspace/SessionWorkspace.h"

namespace orvane {

void SessionWorkspace::runFocusOrLaunchAppJob(JobContext&, const ControlMessage::FocusOrLaunchApp&) {}

}  // namespace orvane
