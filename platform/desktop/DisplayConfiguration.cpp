#include "platform/desktop/DisplayConfiguration.h"

namespace orvane {

std::string_view toString(DisplayStatus status) {
    switch (status) {
        case DisplayStatus::success: return "success";
        case DisplayStatus::failure: return "failure";
        case DisplayStatus::illegalArgument: return "illegalArgument";
    }
    return "unknown";
}

}  // namespace orvane
