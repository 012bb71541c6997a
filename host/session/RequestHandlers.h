#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/control/ControlMessage.h"
#include "host/session/ControlSenderRole.h"
#include "host/session/LifecycleRole.h"
#include "host/session/QueuesRole.h"
#include "host/session/RequestHandlersInterface.h"
#include "host/session/SessionServices.h"

namespace orvane {

// The session's answers to the client's non-streaming requests (window and
// app lists, window manipulation and closing, menus, files, clipboard and
// the isolated seat), the two pushes activation starts, and the Mac's own
// clipboard changes sent to the client.
//
// Every handler holds the session weakly (LifecycleRole::weakSession), runs
// on its queue (accessibility work on the semantic queue, files on the file
// queue, seat work on the main queue, lists as completion chains of the
// catalogs), checks that the session is live before it acts and again before
// it replies, and sends through the control channel. A failed check ends the
// handler silently. The session that holds the handlers also holds their
// roles and engines: work that finds the session still there may use them.
//
// In seat mode (the client streams the isolated seat) most requests go to
// the guest agent, which has 4 s to answer. Only the answer case that
// belongs to the request is relayed (windowList for focusOrLaunchApp,
// menuBarTree for the menu requests, otherwise the request's own reply);
// any other answer is logged and treated as none, so a compromised guest
// cannot make the host say something else to its client. Without an answer
// the request falls back as the table in the source says. The clipboard
// requests never wait for the guest: they are pushed when it is connected.
//
// A file read whose reply is too large for the single-UDP path is answered
// with the same reply without data and with the file service's refusal,
// naming this path's limit, so the client is never left waiting.
class RequestHandlers final : public RequestHandlersInterface {
  public:
    static constexpr std::chrono::seconds guestAnswerTimeout{4};
    static constexpr std::chrono::milliseconds refreshAfterCloseDelay{280};
    static constexpr std::chrono::milliseconds pasteAfterImageDelay{45};
    static constexpr std::string_view seatMenuAppName = "独立席位 Mac";

    struct Parts {
        LifecycleRole& lifecycle;         // whether it is live, its weak self and its log
        ControlSenderRole& control;       // the replies, with the channel's verdict
        QueuesRole& queues;               // control (the seat's deadline), semantic, files and main
        SessionEngines& engines;          // input, clipboard, menus, files, the workspace side
        const SessionServices& services;  // the catalogs and the optional isolated seat
    };
    explicit RequestHandlers(Parts parts);

    // Construction: the clipboard's local-change callbacks, holding the
    // session weakly.
    void installClipboardHandlers();

    // --- Requests the dispatcher starts (it has checked the session).
    void handleWindowListRequest() override;
    void handleAppCatalogRequest(bool seatMode) override;
    void forwardFocusOrLaunchAppToSeat(const ControlMessage::FocusOrLaunchApp& request) override;
    void handleBeginWindowManipulation(uint64_t requestID) override;
    void handleCloseAppWindow(const ControlMessage::CloseAppWindow& request) override;
    void handleMenuBarRequest(const ControlMessage::RequestMenuBar& request, bool seatMode) override;
    void handleInvokeMenuItem(const ControlMessage::InvokeMenuItem& request, bool seatMode) override;
    void handleListFiles(const ControlMessage::ListFiles& request, bool seatMode) override;
    void handleFileDataRequest(const ControlMessage::RequestFileData& request, bool seatMode) override;
    void handleUpload(const ControlMessage::UploadFileToMac& request, bool seatMode) override;
    void handleClipboardRequest(const ControlMessage& request, bool seatMode) override;
    // On the main queue.
    void performIsolatedSeatAction(IsolatedSeatAction action) override;
    void refreshAndPushIsolatedSeatStatus() override;

    // --- Activation's push, with the windows it listed.
    void pushInitialAppCatalog(std::vector<WindowInfo> windows) override;

    // --- Image and file pastes.
    void pasteAfterImageApplied(bool succeeded, bool autoPaste);
    void injectPasteShortcut();

    // The answer case a forwarded request may be answered with.
    static bool isAnswerFor(const ControlMessage& request, const ControlMessage& answer);
    // The error of a file read too large for the single-UDP path.
    static std::string singleUDPOversizedReadError(size_t dataBytes);

  private:
    void sendLocalAppCatalog(std::vector<WindowInfo> windows, bool focusProbesAfter);
    void refreshWindowsAndAppsAfterClose();
    void forwardToSeat(ControlMessage request, std::function<void()> fallback);
    void listFilesLocally(const ControlMessage::ListFiles& request, bool guardReply);
    void readFileLocally(const ControlMessage::RequestFileData& request, bool guardReply);
    void saveUploadLocally(const ControlMessage::UploadFileToMac& request, bool guardReply);
    void sendFileData(ControlMessage::FileDataResponse response);
    void applyClipboardLocally(const ControlMessage& request);

    // Wraps `step` so that it runs only while the session exists and is live.
    template <class Step>
    auto whenLive(Step step);

    const Parts parts_;
};

}  // namespace orvane
