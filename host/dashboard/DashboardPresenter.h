#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/designkit/DashboardRules.h"
#include "host/app/HostViewModel.h"
#include "host/dashboard/DashboardDesktopActions.h"
#include "host/dashboard/DashboardFeed.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// One control or report of a dashboard page, as the server read it.
struct DashboardAction {
    enum class Kind {
        disconnect,
        showResetAlert,
        cancelReset,
        confirmReset,
        refreshAddresses,
        copyPairingLink,
        copyAddress,  // `target`: "lan", "ipv6", "punch", "tailscale"
        toggleServer,
        toggleTestDisplay,
        requestScreenRecording,
        requestAccessibility,
        refreshPermissions,
        setSwitch,  // `target`: "mouseFence", "preferNewWindow", "muteWhileStreaming", "syncNightShift"
        seat,       // `target`: "setupOrStart", "suspend", "stop", "togglePreview", "clearIPSWCache"
        copyLogs,
        clearLogs,
        jumpToLatest,
        scroll,      // the log list's geometry
        visibility,  // document.visibilityState
    };
    Kind kind = Kind::disconnect;
    std::string target{};
    bool value = false;       // setSwitch, visibility
    double displayScale = 1;  // visibility: the page's device pixels per CSS pixel
    double contentHeight = 0, containerHeight = 0, contentOffset = 0;  // scroll
};

// Reads a page's action document ({"action": …, …}); none when it is not one
// (unknown action, missing or mistyped field, unknown target).
std::optional<DashboardAction> parseDashboardAction(std::string_view json);

// The dashboard window's presenter: it is what the window's view was, on the
// main queue. Per open page it keeps the view state (reset alert, log
// following, jump button, each address row's copy mark on a runtime timer),
// fed by what only the page can measure (scroll geometry, visibility); it
// builds the page's documents from the host model with the kit's rules and
// hands them to the feed; and it maps each control to its one model action.
// The page renders the documents and decides nothing itself.
//
// A page counts from its stream's opening to its closing: that is a mounted
// dashboard (setDashboardVisible, startIfNeeded). The window counts as
// visible while any open page reports itself visible.
class DashboardPresenter : public std::enable_shared_from_this<DashboardPresenter> {
  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<HostViewModel> model;
        std::shared_ptr<DashboardDesktopActions> desktop;
        std::shared_ptr<DashboardFeed> feed;
        // Whether the virtual-display classes exist; asked at every document.
        std::function<bool()> virtualDisplayAvailable;
        // Each time a page comes on screen, before the model is asked to
        // start: the program points its launch handling at this model and
        // binds the menu model (a repeated bind does nothing).
        std::function<void()> onAppear{};
    };

    static constexpr std::chrono::milliseconds copyMarkDuration{1200};

    // Main queue: subscribes to the model and publishes the first documents.
    static std::shared_ptr<DashboardPresenter> create(Parts parts);

    // ---- Main queue.
    void pageOpened(const std::string& pageID);
    void pageClosed(const std::string& pageID);
    void perform(const std::string& pageID, const DashboardAction& action);
    // Any open page reports itself visible.
    bool windowVisible() const;

    // The view state of one page, for tests.
    struct PageState {
        bool visible = true;
        bool showResetKeyAlert = false;
        bool isFollowingLogs = true;
        bool showJumpToLatest = false;
        bool nearBottom = true;
        uint64_t scrollToLatest = 0;  // bumped at each scroll request
        bool scrollAnimated = false;
        double displayScale = 1;
        std::map<std::string, uint64_t> copyMarks;  // row key -> generation
        int streams = 0;                            // open streams of the page
    };
    const PageState* page(const std::string& pageID) const;
    size_t openPages() const { return pages_.size(); }

    // Rebuilds every document now (normally once per model change).
    void refresh();

    struct Passkey {};
    DashboardPresenter(Passkey, Parts parts);

  private:
    void modelChanged();
    void publishPage(const std::string& pageID);
    void syncLog();
    void syncPairing();
    void copyAddress(const std::string& pageID, const std::string& key);
    void copyText(const std::string& text, const std::string& toast);
    void scrollReported(PageState& page, const DashboardAction& action);
    void performModelAction(const DashboardAction& action);
    std::string stateJson() const;
    std::string telemetryJson() const;

    Parts parts_;
    std::map<std::string, PageState> pages_;
    HostViewModel::Subscription changes_;
    uint64_t mirroredLogID_ = 0;
    bool mirroredLogEmpty_ = true;
    std::string pairedLink_;
    uint64_t qrRevision_ = 0;
    uint64_t copyGeneration_ = 0;
};

}  // namespace orvane
