#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/desktop/DesktopScene.h"

namespace orvane {

// The simulated desktop's windows in z-order, front to back: ordered by
// layer, highest first, each window in front of or behind the others of its
// layer. It keeps that order and the window numbers unique; what is visible,
// which app is active and what apps do with their windows is the model's.
//
// Plain state, not locked: DesktopModel holds it under its own mutex, since
// a click raises a window and activates its app in one step. Naming a
// window that does not exist where it is checked is a programming error.
class DesktopWindowStack {
  public:
    explicit DesktopWindowStack(std::vector<SceneWindow> windows);

    const std::vector<SceneWindow>& all() const { return windows_; }
    // None when the window is gone.
    SceneWindow* find(uint32_t number);
    const SceneWindow* find(uint32_t number) const;
    // The first window, front to back, that `match` takes; none without one.
    SceneWindow* findFront(const std::function<bool(const SceneWindow&)>& match);
    // Checked.
    SceneWindow& at(uint32_t number);
    // The owner's windows, front to back.
    std::vector<uint32_t> numbersOf(int32_t pid) const;

    // In front of the others of its layer; a number of 0 is replaced by a
    // fresh one (checked unique). Returns the number.
    uint32_t open(SceneWindow window);
    void close(uint32_t number);  // checked
    void closeAllOf(int32_t pid);
    // In front of / behind the others of its layer; false when the window is gone.
    bool raise(uint32_t number);
    bool lower(uint32_t number);
    // Moves the window to another layer, in front of that layer's windows (checked).
    void setLayer(uint32_t number, int32_t layer);

  private:
    std::vector<SceneWindow>::iterator iteratorOf(uint32_t number);
    void insertFrontOfLayer(SceneWindow window);
    // Every change of the order renumbers the positions.
    void reindex();

    std::vector<SceneWindow> windows_;
    // Window number → position in windows_. Accessibility answers look a
    // window up by number for each read; walking 200 windows each time cost
    // more than the read itself.
    std::unordered_map<uint32_t, std::size_t> positions_;
};

}  // namespace orvane
