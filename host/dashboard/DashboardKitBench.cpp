#include "host/dashboard/DashboardKitBench.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/common/JsonCoding.h"
#include "core/designkit/OVControlLooks.h"
#include "core/designkit/OVInlineConfirm.h"
#include "core/designkit/OVKeycapRepeater.h"
#include "core/designkit/OVSlider.h"
#include "host/dashboard/DashboardKitCatalog.h"

namespace orvane {

namespace {

using Json = nlohmann::json;
using Component = DashboardKitBench::Action::Component;

template <typename Cases>
bool knownCase(const Cases& cases, std::string_view id) {
    for (const auto& c : cases) {
        if (c.id == id) return true;
    }
    return false;
}

bool knownEvent(Component component, std::string_view event) {
    static constexpr std::array<std::string_view, 5> keycap{"pressStart", "pressEnd", "disappear", "tap",
                                                            "accessibility"};
    static constexpr std::array<std::string_view, 4> confirm{"arm", "confirm", "cancel", "disappear"};
    static constexpr std::array<std::string_view, 6> slider{"change", "end",       "touchEnd",
                                                            "tick",   "increment", "decrement"};
    static constexpr std::array<std::string_view, 1> segmented{"tap"};
    const auto has = [event](const auto& list) {
        for (const auto name : list) {
            if (name == event) return true;
        }
        return false;
    };
    switch (component) {
        case Component::keycap: return has(keycap);
        case Component::confirm: return has(confirm);
        case Component::slider: return has(slider);
        case Component::segmented: return has(segmented);
    }
    return false;
}

// A finite number, or none.
std::optional<double> finiteNumber(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::expected<void, std::string> readSliderNumbers(const Json& object, DashboardKitBench::Action& action) {
    if (action.event == "tick") {
        const auto tick = finiteNumber(object, "tick");
        if (!tick) return std::unexpected("bad tick");
        action.tick = *tick;
        return {};
    }
    if (action.event != "change" && action.event != "end") return {};
    const auto tx = finiteNumber(object, "tx");
    const auto ty = finiteNumber(object, "ty");
    const auto width = finiteNumber(object, "width");
    if (!tx || !ty) return std::unexpected("bad translation");
    if (!width) return std::unexpected("bad track width");
    action.translationX = *tx;
    action.translationY = *ty;
    action.trackWidth = *width;
    // A location the page could not measure arrives as null: not a number,
    // which the slider takes as the track's start.
    action.locationX = finiteNumber(object, "x").value_or(std::numeric_limits<double>::quiet_NaN());
    return {};
}

}  // namespace

std::expected<DashboardKitBench::Action, std::string> DashboardKitBench::parseAction(std::string_view body) {
    // The common parser: linear in the text, nesting bounded.
    const auto parsed = json::parseJsonText(body);
    if (!parsed || !parsed->is_object()) return std::unexpected("not a JSON object");
    const Json& object = *parsed;
    const auto text = [&object](const char* key) -> std::optional<std::string> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto component = text("component");
    const auto caseID = text("case");
    const auto event = text("event");
    if (!component || !caseID || !event) return std::unexpected("missing component, case or event");
    Action action;
    action.caseID = *caseID;
    action.event = *event;
    bool known = false;
    if (*component == "keycap") {
        action.component = Component::keycap;
        known = knownCase(DashboardKitCatalog::keycaps, *caseID);
    } else if (*component == "confirm") {
        action.component = Component::confirm;
        known = knownCase(DashboardKitCatalog::confirms, *caseID);
    } else if (*component == "slider") {
        action.component = Component::slider;
        known = knownCase(DashboardKitCatalog::sliders, *caseID);
    } else if (*component == "segmented") {
        action.component = Component::segmented;
        known = knownCase(DashboardKitCatalog::segmented, *caseID);
    } else {
        return std::unexpected("unknown component");
    }
    if (!known) return std::unexpected("unknown case");
    if (!knownEvent(action.component, action.event)) return std::unexpected("unknown event");
    if (action.component == Component::slider) {
        if (auto numbers = readSliderNumbers(object, action); !numbers) return std::unexpected(numbers.error());
    }
    if (action.component == Component::segmented) {
        const auto it = object.find("index");
        size_t items = 0;
        for (const auto& c : DashboardKitCatalog::segmented) {
            if (c.id == action.caseID) items = c.items;
        }
        if (it == object.end() || !it->is_number_unsigned() || it->get<uint64_t>() >= items) {
            return std::unexpected("bad segment index");
        }
        action.index = static_cast<size_t>(it->get<uint64_t>());
    }
    return action;
}

// ---- One page's engines.

struct DashboardKitBench::Page {
    struct Keycap {
        std::shared_ptr<OVKeycapRepeater> repeater;
        uint64_t fires = 0;
    };
    struct Confirm {
        std::shared_ptr<OVInlineConfirm> row;
        uint64_t confirmed = 0;
    };
    struct Slider {
        std::unique_ptr<OVSliderModel> model;
        double trackWidth = 0;
        std::deque<bool> editing;  // the newest editingCallsKept
        uint64_t edits = 0;        // every call so far
    };
    std::map<std::string, Keycap, std::less<>> keycaps;
    std::map<std::string, Confirm, std::less<>> confirms;
    std::map<std::string, Slider, std::less<>> sliders;
    std::map<std::string, std::optional<size_t>, std::less<>> segments;

    Json document() const {
        Json keys = Json::object(), rows = Json::object(), slides = Json::object(), segs = Json::object();
        for (const auto& [id, k] : keycaps) keys[id] = {{"fires", k.fires}, {"pressing", k.repeater->isPressing()}};
        for (const auto& [id, c] : confirms) rows[id] = {{"armed", c.row->isArmed()}, {"confirmed", c.confirmed}};
        for (const auto& [id, s] : sliders) slides[id] = sliderDocument(s);
        for (const auto& [id, selected] : segments) segs[id] = selected ? Json(*selected) : Json(nullptr);
        return Json{{"keycaps", keys}, {"confirms", rows}, {"sliders", slides}, {"segmented", segs}};
    }

    static Json sliderDocument(const Slider& s) {
        const auto& model = *s.model;
        const double value = model.state().value;
        const double travel = OVSliderModel::thumbTravel(s.trackWidth);
        Json ticks = Json::array();
        for (const double tick : model.config().ticks) {
            ticks.push_back({{"value", tick},
                             {"x", model.tickCentreX(tick, s.trackWidth)},
                             {"highlighted", model.tickHighlighted(tick)}});
        }
        return Json{{"value", value},
                    {"label", numberText(value)},
                    {"thumbX", model.fraction(value) * travel},
                    {"fillWidth", model.fraction(value) * travel + OVSliderModel::thumbWidth / 2},
                    {"dragging", model.state().isDragging},
                    {"editing", Json(std::vector<bool>(s.editing.begin(), s.editing.end()))},
                    {"edits", s.edits},
                    {"ticks", ticks}};
    }

    // The tick label and accessibility value: whole numbers plainly, else
    // up to four decimals.
    static std::string numberText(double value) {
        if (std::floor(value) == value && std::abs(value) < 1e15) return std::to_string(static_cast<long long>(value));
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", value);
        std::string s(text);
        while (!s.empty() && s.back() == '0') s.pop_back();
        return s;
    }
};

DashboardKitBench::DashboardKitBench(Runtime& runtime, std::shared_ptr<DashboardFeed> feed)
    : runtime_(runtime), feed_(std::move(feed)) {}

DashboardKitBench::~DashboardKitBench() = default;

std::shared_ptr<DashboardKitBench::Page> DashboardKitBench::makePage(const std::string& pageID) {
    auto page = std::make_shared<Page>();
    const std::weak_ptr<DashboardKitBench> weakBench = weak_from_this();
    const std::weak_ptr<Page> weakPage = page;
    // Every engine reports through weak references: a closed page's late
    // callbacks find it gone.
    const auto changed = [weakBench, pageID] {
        if (const auto bench = weakBench.lock()) bench->publish(pageID);
    };
    for (const auto& c : DashboardKitCatalog::keycaps) {
        const std::string id(c.id);
        auto repeater = OVKeycapRepeater::make(runtime_.mainQueue(), [weakPage, id, changed] {
            const auto page = weakPage.lock();
            if (!page) return;
            ++page->keycaps[id].fires;
            changed();
        });
        page->keycaps[id] = Page::Keycap{std::move(repeater), 0};
    }
    for (const auto& c : DashboardKitCatalog::confirms) {
        const std::string id(c.id);
        auto row = OVInlineConfirm::make(runtime_.mainQueue(), [weakPage, id] {
            if (const auto page = weakPage.lock()) ++page->confirms[id].confirmed;
        });
        row->onRevert = changed;
        if (c.startsArmed) {
            row->arm();
            row->disappear();
        }
        page->confirms[id] = Page::Confirm{std::move(row), 0};
    }
    for (const auto& c : DashboardKitCatalog::sliders) {
        OVSliderModel::Config config{.lower = c.lower,
                                     .upper = c.upper,
                                     .step = c.step,
                                     .ticks = std::vector<double>(c.ticks.begin(), c.ticks.end())};
        page->sliders[std::string(c.id)] =
            Page::Slider{std::make_unique<OVSliderModel>(std::move(config), c.value), c.trackWidth, {}, 0};
    }
    for (const auto& c : DashboardKitCatalog::segmented) page->segments[std::string(c.id)] = c.selected;
    return page;
}

void DashboardKitBench::pageOpened(const std::string& pageID) {
    if (!pages_.contains(pageID)) pages_[pageID] = makePage(pageID);
    publish(pageID);
}

void DashboardKitBench::pageClosed(const std::string& pageID) {
    pages_.erase(pageID);
    feed_->removePage(pageID);
}

void DashboardKitBench::publish(const std::string& pageID) {
    const auto page = pages_.find(pageID);
    if (page == pages_.end()) return;
    feed_->publishPage(pageID, page->second->document().dump());
}

void DashboardKitBench::perform(const std::string& pageID, const Action& action) {
    const auto found = pages_.find(pageID);
    if (found == pages_.end()) return;
    Page& page = *found->second;
    switch (action.component) {
        case Component::keycap: {
            auto& repeater = *page.keycaps.at(action.caseID).repeater;
            if (action.event == "pressStart") repeater.pressStart();
            if (action.event == "pressEnd") repeater.pressEnd();
            if (action.event == "disappear") repeater.disappear();
            if (action.event == "tap" || action.event == "accessibility") repeater.accessibilityAction();
            break;
        }
        case Component::confirm: {
            auto& row = *page.confirms.at(action.caseID).row;
            if (action.event == "arm") row.arm();
            if (action.event == "confirm") row.confirm();
            if (action.event == "cancel") row.cancel();
            if (action.event == "disappear") row.disappear();
            break;
        }
        case Component::slider: {
            auto& slider = page.sliders.at(action.caseID);
            auto& model = *slider.model;
            const OVSliderModel::Drag drag{action.translationX, action.translationY, action.locationX,
                                           action.trackWidth};
            OVSliderModel::Effects effects;
            if (action.event == "change") effects = model.change(drag);
            if (action.event == "end") effects = model.end(drag);
            if (action.event == "touchEnd") effects = model.touchEnded();
            if (action.event == "tick") effects = model.tapTick(action.tick);
            if (action.event == "increment") effects = model.adjust(OVSliderModel::Adjustment::increment);
            if (action.event == "decrement") effects = model.adjust(OVSliderModel::Adjustment::decrement);
            for (const bool call : effects.editingCalls) {
                slider.editing.push_back(call);
                if (slider.editing.size() > editingCallsKept) slider.editing.pop_front();
                ++slider.edits;
            }
            break;
        }
        case Component::segmented: {
            auto& selected = page.segments.at(action.caseID);
            if (const auto next = segmentTap(selected, action.index)) selected = *next;
            break;
        }
    }
    publish(pageID);
}

}  // namespace orvane
