#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvane {

// What the dashboard asks of the desktop itself, beside the host model: the
// pasteboard (the permission prompts are the model's actions). The program's
// implementation is ProgramDesktopActions; tests use a recording fake.
// Called on the main queue.
class DashboardDesktopActions {
  public:
    virtual ~DashboardDesktopActions() = default;
    virtual void copyText(const std::string& text) = 0;
};

// The program's desktop actions: each one goes to the hook given for it, and
// an action without a hook is only counted. Copied texts are not kept, since
// the pairing link carries the pairing secret.
class ProgramDesktopActions final : public DashboardDesktopActions {
  public:
    struct Hooks {
        std::function<void(const std::string& text)> copyText{};
    };

    explicit ProgramDesktopActions(Hooks hooks) : hooks_(std::move(hooks)) {}

    void copyText(const std::string& text) override {
        ++copies_;
        if (hooks_.copyText) hooks_.copyText(text);
    }

    int copies() const { return copies_; }

  private:
    const Hooks hooks_;
    int copies_ = 0;
};

}  // namespace orvane
