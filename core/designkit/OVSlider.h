#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace orvane {

// The rail's look: ovOnGlassFill over imagery, ovSurface3 on plain surfaces.
enum class OVSliderStyle { glass, solid };
inline std::string_view toString(OVSliderStyle style) { return style == OVSliderStyle::glass ? "glass" : "solid"; }

// The kit's touch slider as a state machine: fed the drag gesture's changes
// and end, the end of the touch, tick taps and accessibility adjustments, it
// moves the value and says which editing calls (start true, end false) to
// make, in order. It holds no clock and draws nothing; the page and its
// engine apply what it returns.
//
// A touch is judged once: a mostly vertical move (|ty| >= 8 and
// |ty| > 1.5 |tx|) before any drag belongs to a scroll and is ignored to its
// end; a horizontal move of 2 pt starts the edit. A release under 10 pt of
// movement is a tap that moves the value to the finger. Values near a tick
// (within 1.5 % of the range) snap to it, the earlier tick winning a tie.
class OVSliderModel {
  public:
    struct Config {
        double lower = 0;
        double upper = 1;
        double step = 1;  // accessibility adjustments only
        std::vector<double> ticks{};
    };

    // One report of the drag gesture, in the track's own coordinates.
    struct Drag {
        double translationX = 0;
        double translationY = 0;
        double locationX = 0;
        double trackWidth = 0;
    };

    enum class Adjustment { increment, decrement };

    struct State {
        double value = 0;
        bool isDragging = false;
        std::optional<double> lastSnappedTick{};
        bool didHitLower = false;
        bool didHitUpper = false;
        bool isTouchRejected = false;
        friend bool operator==(const State&, const State&) = default;
    };

    // What one event asks of the owner.
    struct Effects {
        std::vector<bool> editingCalls{};  // onEditingChanged arguments, in order
        bool valueWritten = false;
        friend bool operator==(const Effects&, const Effects&) = default;
    };

    static constexpr double thumbWidth = 28;

    OVSliderModel(Config config, double value);

    Effects change(const Drag& drag);
    Effects end(const Drag& drag);
    // The touch is over (also when the system cancelled the gesture).
    Effects touchEnded();
    Effects tapTick(double tick);
    Effects adjust(Adjustment direction);
    // The caller's binding changed from outside.
    void setValue(double value) { state_.value = value; }

    const State& state() const { return state_; }
    const Config& config() const { return config_; }

    // ---- Derived values for drawing.
    double span() const;
    double tolerance() const;
    double fraction(double value) const;  // of the value clamped into the range
    // How far the thumb travels on a track of width W: max(W - 28, 1).
    static double thumbTravel(double trackWidth);
    // The centre of a tick's label, kept 22 pt inside the track.
    double tickCentreX(double tick, double trackWidth) const;
    bool tickHighlighted(double tick) const;

  private:
    void applyLocation(double locationX, double trackWidth, Effects& effects);
    void reset(Effects& effects);
    std::optional<double> nearestTick(double raw) const;

    Config config_;
    State state_;
};

}  // namespace orvane
