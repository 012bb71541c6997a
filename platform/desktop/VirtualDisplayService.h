#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The window server's software displays: a display made from a descriptor
// that the window server treats like a connected monitor. The service stands
// in for four undocumented classes that may be missing on a given system and
// whose objects may fail to come into being, so every class can be asked for
// by itself and every making step may give nothing.

enum class VirtualDisplayClass : uint8_t { display, descriptor, settings, mode };

// The name under which the window server offers the class.
std::string_view className(VirtualDisplayClass type);

// One mode offered to the window server: a size in points at a rate.
struct VirtualDisplayMode {
    uint32_t width = 0;  // points
    uint32_t height = 0;
    double refreshRateHz = 0;
    friend bool operator==(const VirtualDisplayMode&, const VirtualDisplayMode&) = default;
};

// What a display may show: its modes, in the order offered, whether each
// point has two pixels each way, and how far the picture is turned.
struct VirtualDisplaySettings {
    uint32_t hiDPI = 0;  // 1: two pixels per point each way
    std::vector<VirtualDisplayMode> modes{};
    uint32_t rotation = 0;  // degrees: 0 or 90
    friend bool operator==(const VirtualDisplaySettings&, const VirtualDisplaySettings&) = default;
};

class VirtualDisplay;

// What a display is made from. The window server calls the termination
// handler on `queue` when it ends the display by itself, with the display
// that ended; the handler must not assume the display is still the caller's.
struct VirtualDisplayDescriptor {
    std::string name{};
    uint32_t maxPixelsWide = 0;
    uint32_t maxPixelsHigh = 0;
    Size sizeInMillimeters{};
    uint32_t vendorID = 0;
    uint32_t productID = 0;
    uint32_t serialNum = 0;
    std::shared_ptr<SerialQueue> queue{};
    // CIE 1931 x and y of the colour primaries and the white point.
    Point redPrimary{};
    Point greenPrimary{};
    Point bluePrimary{};
    Point whitePoint{};
    std::function<void(std::shared_ptr<VirtualDisplay> ended)> terminationHandler{};
};

// A live software display. It shows up with its first accepted settings and
// is removed from the system when the last reference is dropped.
class VirtualDisplay {
  public:
    virtual ~VirtualDisplay() = default;

    // Offers new settings; false when the window server rejects them. An
    // accepted offer is not yet a mode: the display takes one of the modes
    // when the window server gets to it (read WindowServer::currentMode).
    [[nodiscard]] virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
    // The display's ID; 0 when the window server gave it none.
    virtual uint32_t displayID() const = 0;
};

// Makes the objects above. Every member may be called from any thread.
class VirtualDisplayService {
  public:
    virtual ~VirtualDisplayService() = default;

    virtual bool isClassAvailable(VirtualDisplayClass type) const = 0;
    // Each maker gives nothing when its class is missing or the object could
    // not be made.
    virtual std::optional<VirtualDisplayDescriptor> makeDescriptor() = 0;
    virtual std::optional<VirtualDisplaySettings> makeSettings() = 0;
    virtual std::optional<VirtualDisplayMode> makeMode(uint32_t width, uint32_t height, double refreshRateHz) = 0;
    virtual std::shared_ptr<VirtualDisplay> makeDisplay(const VirtualDisplayDescriptor& descriptor) = 0;
};

}  // namespace orvane
