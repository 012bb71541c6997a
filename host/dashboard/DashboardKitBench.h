#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dashboard/DashboardFeed.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

class OVInlineConfirm;
class OVKeycapRepeater;
class OVSliderModel;

// The kit page's live components. Each open kit page gets its own engines
// (keycap presses, inline confirms, sliders, segmented selections) on the
// main queue; the page sends its pointer events as actions, and every change
// of an engine's state (value, fire count, editing calls) is published as
// the page's document on the kit's own feed, which the page's event stream
// carries back. Engines live only while the page's stream is open, so memory
// is bounded by the server's stream limit whatever a page sends.
class DashboardKitBench : public std::enable_shared_from_this<DashboardKitBench> {
  public:
    // One pointer event of the page, checked on the server's thread.
    struct Action {
        enum class Component { keycap, confirm, slider, segmented };
        Component component = Component::keycap;
        std::string caseID;
        std::string event;
        double translationX = 0;
        double translationY = 0;
        double locationX = 0;  // not a number when the page sent none
        double trackWidth = 0;
        double tick = 0;
        size_t index = 0;
    };

    // The text of a refused action: an unknown component, case or event, a
    // missing or non-finite number (an infinite track width would turn the
    // slider's raw value into NaN), or a segment index out of range.
    static std::expected<Action, std::string> parseAction(std::string_view body);

    // How many editing calls a slider's document keeps (the newest).
    static constexpr size_t editingCallsKept = 16;

    DashboardKitBench(Runtime& runtime, std::shared_ptr<DashboardFeed> feed);
    ~DashboardKitBench();

    // ---- Main queue.
    void pageOpened(const std::string& pageID);
    void pageClosed(const std::string& pageID);
    // An action of a page without an open stream is dropped.
    void perform(const std::string& pageID, const Action& action);

    size_t openPages() const { return pages_.size(); }

  private:
    struct Page;
    void publish(const std::string& pageID);
    std::shared_ptr<Page> makePage(const std::string& pageID);

    Runtime& runtime_;
    std::shared_ptr<DashboardFeed> feed_;
    std::map<std::string, std::shared_ptr<Page>> pages_;
};

}  // namespace orvane
