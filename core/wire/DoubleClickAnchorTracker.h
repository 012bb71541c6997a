#pragma once

#include <cstdint>
#include <optional>

namespace orvane {

// Client side: keeps the clicks of one double or triple click at the position
// of the first click. A finger or pointer drifts a few points between clicks;
// sending the drifted positions would make the host see clicks in different
// places and never count them as one series. The tracker decides whether a
// click joins the open series and which normalised position to send; the
// caller supplies the time and the limits.
struct DoubleClickAnchorTracker {
    static constexpr double defaultMaxIntervalSeconds = 0.45;
    static constexpr double directFingerMaxDistancePt = 32;      // touch input
    static constexpr double precisionPointerMaxDistancePt = 10;  // mouse or trackpad pointer
    static constexpr uint8_t maxClickCount = 3;

    struct ResolvedClick {
        uint8_t clickCount = 0;
        double anchoredNormalizedX = 0;
        double anchoredNormalizedY = 0;
        bool didSnapToAnchor = false;
        friend bool operator==(const ResolvedClick&, const ResolvedClick&) = default;
    };

    struct NormalizedPoint {
        double x = 0;
        double y = 0;
        friend bool operator==(const NormalizedPoint&, const NormalizedPoint&) = default;
    };

    double lastClickTimestamp = -1;  // seconds; negative: no click yet
    double anchorViewX = 0;          // view position of the series' first click, points
    double anchorViewY = 0;
    double anchorNormalizedX = 0.5;  // normalised position sent for that first click
    double anchorNormalizedY = 0.5;
    bool hasAnchor = false;
    uint8_t consecutiveClickCount = 0;  // at most maxClickCount

    // Closes the series; the anchor positions stay as they are.
    void reset();

    // The anchor's normalised position when a click at this view position and
    // time would join the open series; nothing otherwise. Changes nothing.
    std::optional<NormalizedPoint> activeAnchorIfWithinWindow(double viewX, double viewY, double timestamp,
                                                              double maxInterval = defaultMaxIntervalSeconds,
                                                              double maxDistancePt = directFingerMaxDistancePt) const;

    // Registers a click: it joins the open series when it comes strictly
    // within maxInterval of the last click and strictly within maxDistancePt
    // of the anchor (any NaN refuses), and then reports the anchor's position;
    // otherwise it starts a new series at its own position.
    ResolvedClick registerClick(double viewX, double viewY, double normX, double normY, double timestamp,
                                double maxInterval = defaultMaxIntervalSeconds,
                                double maxDistancePt = directFingerMaxDistancePt);

    friend bool operator==(const DoubleClickAnchorTracker&, const DoubleClickAnchorTracker&) = default;

  private:
    bool joinsSeries(double viewX, double viewY, double timestamp, double maxInterval, double maxDistancePt) const;
};

}  // namespace orvane
