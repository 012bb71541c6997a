#include "host/workspace/SessionWorkspace.h"

namespace orvane {

void SessionWorkspace::runSplitStageJob(JobContext&, const ControlMessage::SetSplitStage&) {}

void SessionWorkspace::runResizeWindowJob(JobContext&, const ControlMessage::ResizeWindow&) {}

}  // namespace orvane
