#pragma once

#include <memory>

#include "host/api/AccessibilitySemanticBridgeInterface.h"
#include "host/api/ClipboardSyncInterface.h"
#include "host/api/InputInjectorInterface.h"
#include "host/api/MacFileServiceInterface.h"

namespace orvane {

// Do-nothing input services for a process that has no real one yet: a session
// made without a maker, and the seat's guest agent. Each answers the way its
// caller expects from a service that can do nothing: no injection, no
// clipboard, an empty menu bar, and file requests refused in the service's words.
std::shared_ptr<InputInjectorInterface> makeIdleInputInjector();
std::shared_ptr<ClipboardSyncInterface> makeIdleClipboardSync();
std::shared_ptr<AccessibilitySemanticBridgeInterface> makeIdleSemanticBridge();
std::shared_ptr<MacFileServiceInterface> makeIdleFileService();

}  // namespace orvane
