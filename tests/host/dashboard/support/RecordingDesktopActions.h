#pragma once

#include <string>
#include <vector>

#include "host/dashboard/DashboardDesktopActions.h"

namespace orvane::testing {

// The dashboard's desktop port, recording each call in order.
class RecordingDesktopActions final : public DashboardDesktopActions {
  public:
    void copyText(const std::string& text) override { copied.push_back(text); }

    std::vector<std::string> copied;
};

}  // namespace orvane::testing
