#include "host/workspace/SessionWorkspace.h"

namespace orvane {

void SessionWorkspace::handlePointerClickCompleted(uint8_t, std::optional<ScreenPoint>) {}

void SessionWorkspace::handleSyntheticPointerEvent(ScreenPoint) {}

void SessionWorkspace::handlePhysicalMouseActivity() {}

void SessionWorkspace::handleWindowPulled() {}

void SessionWorkspace::installWorkspaceObservers() {}

void SessionWorkspace::removeWorkspaceObservers() {}

void SessionWorkspace::scheduleWindowMapPush(std::chrono::milliseconds) {}

void SessionWorkspace::scheduleCatalogRefresh() {}

}  // namespace orvane
