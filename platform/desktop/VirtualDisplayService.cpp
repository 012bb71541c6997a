#include "platform/desktop/VirtualDisplayService.h"

namespace orvane {

std::string_view className(VirtualDisplayClass type) {
    switch (type) {
        case VirtualDisplayClass::display: return "CGVirtualDisplay";
        case VirtualDisplayClass::descriptor: return "CGVirtualDisplayDescriptor";
        case VirtualDisplayClass::settings: return "CGVirtualDisplaySettings";
        case VirtualDisplayClass::mode: return "CGVirtualDisplayMode";
    }
    return "";
}

}  // namespace orvane
