#include "platform/desktop/DesktopWindowStack.h"

#include <algorithm>
#include <utility>

#include "core/common/Check.h"

namespace orvane {

DesktopWindowStack::DesktopWindowStack(std::vector<SceneWindow> windows) : windows_(std::move(windows)) {}

std::vector<SceneWindow>::iterator DesktopWindowStack::iteratorOf(uint32_t number) {
    return std::find_if(windows_.begin(), windows_.end(),
                        [number](const SceneWindow& window) { return window.number == number; });
}

SceneWindow* DesktopWindowStack::find(uint32_t number) {
    auto found = iteratorOf(number);
    return found == windows_.end() ? nullptr : &*found;
}

const SceneWindow* DesktopWindowStack::find(uint32_t number) const {
    auto found = std::find_if(windows_.begin(), windows_.end(),
                              [number](const SceneWindow& window) { return window.number == number; });
    return found == windows_.end() ? nullptr : &*found;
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
}

void DesktopWindowStack::closeAllOf(int32_t pid) {
    std::erase_if(windows_, [pid](const SceneWindow& window) { return window.ownerPid == pid; });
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
