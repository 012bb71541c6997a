#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvane {

// What the dashboard asks of the desktop itself, beside the host model: the
// two permission prompts, opening a settings page, and the pasteboard. The
// program's implementation is ProgramDesktopActions; tests use a recording fake.
// Called on the main queue.
class DashboardDesktopActions {
  public:
    virtual ~DashboardDesktopActions() = default;
    virtual void requestScreenCaptureAccess() = 0;
    virtual void requestAccessibilityTrust() = 0;
    // Whether the URL was handed to a handler.
    virtual bool openURL(const std::string& url) = 0;
    virtual void copyText(const std::string& text) = 0;
};

// The program's desktop actions: each one goes to the hook given for it, and
// an action without a hook is only counted. Opened URLs are kept (they name
// settings pages, never a secret); copied texts are not kept, since the
// pairing link carries the pairing secret.
class ProgramDesktopActions final : public DashboardDesktopActions {
  public:
    struct Hooks {
        std::function<void()> requestScreenCaptureAccess{};
        std::function<void()> requestAccessibilityTrust{};
        std::function<bool(const std::string& url)> openURL{};
        std::function<void(const std::string& text)> copyText{};
    };

    explicit ProgramDesktopActions(Hooks hooks) : hooks_(std::move(hooks)) {}

    void requestScreenCaptureAccess() override {
        ++screenRequests_;
        if (hooks_.requestScreenCaptureAccess) hooks_.requestScreenCaptureAccess();
    }
    void requestAccessibilityTrust() override {
        ++accessibilityRequests_;
        if (hooks_.requestAccessibilityTrust) hooks_.requestAccessibilityTrust();
    }
    bool openURL(const std::string& url) override {
        openedURLs_.push_back(url);
        return hooks_.openURL && hooks_.openURL(url);
    }
    void copyText(const std::string& text) override {
        ++copies_;
        if (hooks_.copyText) hooks_.copyText(text);
    }

    int screenRequests() const { return screenRequests_; }
    int accessibilityRequests() const { return accessibilityRequests_; }
    const std::vector<std::string>& openedURLs() const { return openedURLs_; }
    int copies() const { return copies_; }

  private:
    const Hooks hooks_;
    int screenRequests_ = 0;
    int accessibilityRequests_ = 0;
    std::vector<std::string> openedURLs_;
    int copies_ = 0;
};

}  // namespace orvane
