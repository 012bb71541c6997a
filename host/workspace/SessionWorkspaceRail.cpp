#include "host/workspace/SessionWorkspace.h"

namespace orvane {

void SessionWorkspace::ensureWindowRailListener() {}

void SessionWorkspace::scheduleWindowRailPush(bool, bool) {}

void SessionWorkspace::scheduleDelayedWindowRailPush(std::chrono::milliseconds, bool) {}

void SessionWorkspace::pushWindowRail(const OVRailSnapshot&, bool) {}

void SessionWorkspace::focusWindowRailItem(const std::string&) {}

void SessionWorkspace::closeWindowRailItem(const std::string&) {}

}  // namespace orvane
