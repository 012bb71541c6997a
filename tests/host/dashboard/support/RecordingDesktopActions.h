#pragma once

#include <string>
#include <vector>

#include "host/dashboard/DashboardDesktopActions.h"

namespace orvane::testing {

// The dashboard's desktop port, recording each call in order.
class RecordingDesktopActions final : public DashboardDesktopActions {
  public:
    void requestScreenCaptureAccess() override { calls.push_back("screenCapture"); }
    void requestAccessibilityTrust() override { calls.push_back("accessibility"); }
    bool openURL(const std::string& url) override {
        calls.push_back("open " + url);
        return true;
    }
    void copyText(const std::string& text) override { copied.push_back(text); }

    std::vector<std::string> calls;
    std::vector<std::string> copied;
};

}  // namespace orvane::testing
