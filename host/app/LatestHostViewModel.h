#pragma once

#include <memory>

namespace orvane {

class HostViewModel;

// The most recently created host model, held weakly, so that the process's
// signal and power handlers reach it without owning it. Any thread.
std::shared_ptr<HostViewModel> latestHostViewModel();
void setLatestHostViewModel(const std::shared_ptr<HostViewModel>& model);

}  // namespace orvane
