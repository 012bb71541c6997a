#include "platform/runtime/SerialQueue.h"

namespace orvane {

std::string_view toString(QualityOfService qos) {
    switch (qos) {
        case QualityOfService::userInteractive: return "userInteractive";
        case QualityOfService::userInitiated: return "userInitiated";
        case QualityOfService::defaultQoS: return "default";
        case QualityOfService::utility: return "utility";
        case QualityOfService::background: return "background";
    }
    return "default";
}

}  // namespace orvane
