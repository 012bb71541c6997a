#include "host/workspace/SessionWorkspace.h"

namespace orvane {

void SessionWorkspace::requestFocusProbes(bool, std::optional<ScreenPoint>, std::chrono::milliseconds,
                                          std::chrono::milliseconds) {}

void SessionWorkspace::scheduleFocusProbes(bool, std::optional<ScreenPoint>, std::chrono::milliseconds,
                                           std::chrono::milliseconds) {}

void SessionWorkspace::reconcileFocusWithFrontmostApp() {}

}  // namespace orvane
