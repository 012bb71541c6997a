#include "platform/desktop/DesktopWindowStack.h"

#include <algorithm>
#include <utility>

#include "core/common/Check.h"

namespace orvane {

DesktopWindowStack::DesktopWindowStack(std::vector<SceneWindow> windows) : windows_(std::move(windows)) { reindex(); }

void DesktopWindowStack::reindex() {
    positions_.clear();
    positions_.reserve(windows_.size());
    // The front-most of any windows that share a number is the one found.
    for (std::size_t i = 0; i < windows_.size(); ++i) positions_.try_emplace(windows_[i].number, i);
}

std::vector<SceneWindow>::iterator DesktopWindowStack::iteratorOf(uint32_t number) {
    const auto found = positions_.find(number);
    return found == positions_.end() ? windows_.end() : windows_.begin() + static_cast<std::ptrdiff_t>(found->second);
}

SceneWindow* DesktopWindowStack::find(uint32_t number) {
    auto found = iteratorOf(number);
    return found == windows_.end() ? nullptr : &*found;
}

const SceneWindow* DesktopWindowStack::find(uint32_t number) const {
    const auto found = positions_.find(number);
    return found == positions_.end() ? nullptr : &windows_[found->second];
}

SceneWindow* DesktopWindowStack::findFront(const std::function<bool(const SceneWindow&)>& match) {
    auto found = std::find_if(windows_.begin(), windows_.end(), match);
    return found == windows_.end() ? nullptr : &*found;
}

SceneWindow& DesktopWindowStack::at(uint32_t number) {
    auto* window = find(number);
    ORVANE_CHECK(window != nullptr) << "no window " << number;
    return *window;
}

std::vector<uint32_t> DesktopWindowStack::numbersOf(int32_t pid) const {
    std::vector<uint32_t> numbers;
    for (const auto& window : windows_) {
        if (window.ownerPid == pid) numbers.push_back(window.number);
    }
    return numbers;
}

void DesktopWindowStack::insertFrontOfLayer(SceneWindow window) {
    // The list is ordered by layer, highest first; a window goes in front of
    // the others of its layer.
    auto at = std::find_if(windows_.begin(), windows_.end(),
                           [&window](const SceneWindow& other) { return other.layer <= window.layer; });
    windows_.insert(at, std::move(window));
    reindex();
}

uint32_t DesktopWindowStack::open(SceneWindow window) {
    if (window.number == 0) {
        uint32_t highest = 0;
        for (const auto& other : windows_) highest = std::max(highest, other.number);
        window.number = highest + 1;
    }
    for (const auto& other : windows_) ORVANE_CHECK(other.number != window.number) << "window number taken";
    const uint32_t number = window.number;
    insertFrontOfLayer(std::move(window));
    return number;
}

void DesktopWindowStack::close(uint32_t number) {
    auto found = iteratorOf(number);
    ORVANE_CHECK(found != windows_.end()) << "no window " << number;
    windows_.erase(found);
    reindex();
}

void DesktopWindowStack::closeAllOf(int32_t pid) {
    std::erase_if(windows_, [pid](const SceneWindow& window) { return window.ownerPid == pid; });
    reindex();
}

bool DesktopWindowStack::raise(uint32_t number) {
    auto found = iteratorOf(number);
    if (found == windows_.end()) return false;
    SceneWindow window = std::move(*found);
    windows_.erase(found);
    insertFrontOfLayer(std::move(window));
    return true;
}

bool DesktopWindowStack::lower(uint32_t number) {
    auto found = iteratorOf(number);
    if (found == windows_.end()) return false;
    SceneWindow window = std::move(*found);
    windows_.erase(found);
    // Behind every window of its layer: before the first of a lower layer.
    auto at = std::find_if(windows_.begin(), windows_.end(),
                           [&window](const SceneWindow& other) { return other.layer < window.layer; });
    windows_.insert(at, std::move(window));
    reindex();
    return true;
}

void DesktopWindowStack::setLayer(uint32_t number, int32_t layer) {
    auto found = iteratorOf(number);
    ORVANE_CHECK(found != windows_.end()) << "no window " << number;
    SceneWindow window = std::move(*found);
    windows_.erase(found);
    window.layer = layer;
    insertFrontOfLayer(std::move(window));
}

}  // namespace orvane
