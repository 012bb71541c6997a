#include "host/app/LatestHostViewModel.h"

#include <mutex>

namespace orvane {

namespace {

std::mutex latestLock;
std::weak_ptr<HostViewModel> latest;

}  // namespace

std::shared_ptr<HostViewModel> latestHostViewModel() {
    std::lock_guard guard(latestLock);
    return latest.lock();
}

void setLatestHostViewModel(const std::shared_ptr<HostViewModel>& model) {
    std::lock_guard guard(latestLock);
    latest = model;
}

}  // namespace orvane
