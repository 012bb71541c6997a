#include "host/app/StandIns.h"

#include <utility>

namespace orvane {

IdleWindowLock::IdleWindowLock(Runtime& runtime, std::shared_ptr<ReconnectAnchorCache> anchors)
    : anchors_(std::move(anchors)), restoreQueue_(runtime.makeQueue("com.vardel.orvane.windowlock.restore")) {}

}  // namespace orvane
