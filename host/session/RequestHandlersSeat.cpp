// Seat forwarding with its answer check, the clipboard family, pastes, and
// the isolated seat's status.

#include <atomic>

#include <fmt/format.h>

#include "host/session/RequestHandlers.h"
#include "host/session/SessionCore.h"

namespace orvane {

bool RequestHandlers::isAnswerFor(const ControlMessage& request, const ControlMessage& answer) {
    if (request.get<ControlMessage::FocusOrLaunchApp>()) return answer.get<ControlMessage::WindowList>() != nullptr;
    if (request.get<ControlMessage::RequestMenuBar>() || request.get<ControlMessage::InvokeMenuItem>())
        return answer.get<ControlMessage::MenuBarTree>() != nullptr;
    if (request.get<ControlMessage::RequestAppCatalog>()) return answer.get<ControlMessage::AppCatalog>() != nullptr;
    if (request.get<ControlMessage::ListFiles>()) return answer.get<ControlMessage::FileList>() != nullptr;
    if (request.get<ControlMessage::RequestFileData>())
        return answer.get<ControlMessage::FileDataResponse>() != nullptr;
    if (request.get<ControlMessage::UploadFileToMac>())
        return answer.get<ControlMessage::UploadFileResult>() != nullptr;
    return false;
}

void RequestHandlers::forwardToSeat(ControlMessage request, std::function<void(SessionCore& core)> fallback) {
    auto seat = core_.services.isolatedSeatManager;
    if (!seat) return fallback(core_);
    // The bridge has its own time-out; the session keeps one as well, so a
    // bridge that never calls back still ends in the fallback.
    struct Pending {
        Pending(ControlMessage sent, std::function<void(SessionCore&)> orElse)
            : request(std::move(sent)), fallback(std::move(orElse)) {}
        std::atomic<bool> settled{false};
        const ControlMessage request;
        const std::function<void(SessionCore&)> fallback;
    };
    auto pending = std::make_shared<Pending>(std::move(request), std::move(fallback));
    const std::weak_ptr<SessionCore> weak = core_.weak_from_this();
    auto finish = [weak, pending](std::optional<ControlMessage> answer) {
        if (pending->settled.exchange(true)) return;
        auto core = weak.lock();
        if (!core) return;
        if (answer && !isAnswerFor(pending->request, *answer)) {
            core->log(
                fmt::format("Guest answered {} with {}; not relayed", pending->request.caseName(), answer->caseName()));
            answer.reset();
        }
        if (!answer) return pending->fallback(*core);
        if (!core->isLive()) return;
        if (auto* file = answer->get<ControlMessage::FileDataResponse>())
            return core->requests.sendFileData(std::move(*file));
        (void)core->sendControl(*answer);
    };
    core_.queues.control->asyncAfter(guestAnswerTimeout, [finish] { finish(std::nullopt); });
    core_.runtime.mainQueue()->async(
        [seat, pending, finish] { seat->forwardControl(pending->request, guestAnswerTimeout, finish); });
}

void RequestHandlers::handleClipboardRequest(const ControlMessage& request, bool seatMode) {
    if (!seatMode) return applyClipboardLocally(request);
    const bool guarded =
        request.get<ControlMessage::PutFilesOnClipboard>() || request.get<ControlMessage::PasteClipboardImage>();
    std::weak_ptr<IsolatedSeatManagerInterface> weakSeat = core_.services.isolatedSeatManager;
    core_.runtime.mainQueue()->async([weak = core_.weak_from_this(), weakSeat, request, guarded] {
        auto core = weak.lock();
        if (!core || (guarded && !core->isLive())) return;
        auto seat = weakSeat.lock();
        if (seat && seat->isGuestConnected()) return seat->pushControlToGuest(request);
        core->requests.applyClipboardLocally(request);
    });
}

void RequestHandlers::applyClipboardLocally(const ControlMessage& request) {
    const auto& clipboard = core_.engines.clipboardSync;
    const std::weak_ptr<SessionCore> weak = core_.weak_from_this();
    if (const auto* files = request.get<ControlMessage::PutFilesOnClipboard>()) {
        clipboard->applyRemoteFilesAndPaste(files->paths, files->autoPaste, [weak] {
            if (auto core = weak.lock()) core->requests.injectPasteShortcut();
        });
    } else if (const auto* image = request.get<ControlMessage::PasteClipboardImage>()) {
        clipboard->applyRemoteImage(image->data, image->mimeType, [weak, autoPaste = image->autoPaste](bool succeeded) {
            if (auto core = weak.lock()) core->requests.pasteAfterImageApplied(succeeded, autoPaste);
        });
    } else if (const auto* text = request.get<ControlMessage::ClipboardText>()) {
        clipboard->applyRemoteText(text->text);
    } else if (const auto* remote = request.get<ControlMessage::ClipboardImage>()) {
        clipboard->applyRemoteImage(remote->data, remote->mimeType, nullptr);
    }
}

void RequestHandlers::pasteAfterImageApplied(bool succeeded, bool autoPaste) {
    if (!succeeded || !autoPaste || !core_.isLive()) return;
    core_.runtime.mainQueue()->asyncAfter(pasteAfterImageDelay, [weak = core_.weak_from_this()] {
        if (auto core = weak.lock()) core->requests.injectPasteShortcut();
    });
}

void RequestHandlers::injectPasteShortcut() {
    if (!core_.isLive()) return;
    core_.engines.inputInjector->inject(InputEvent::quickAction(QuickMacAction::paste));
}

void RequestHandlers::performIsolatedSeatAction(IsolatedSeatAction action) {
    const auto& seat = core_.services.isolatedSeatManager;
    if (!seat) return;
    seat->performAction(action);
    auto status = seat->status();
    if (!core_.isLive()) return;
    (void)core_.sendControl(ControlMessage::IsolatedSeatStatus{.status = std::move(status)});
}

void RequestHandlers::refreshAndPushIsolatedSeatStatus() {
    const auto& seat = core_.services.isolatedSeatManager;
    if (!seat) return;
    seat->refreshStatus();
    auto status = seat->status();
    if (!core_.isLive()) return;
    (void)core_.sendControl(ControlMessage::IsolatedSeatStatus{.status = std::move(status)});
}

void RequestHandlers::installClipboardHandlers() {
    const std::weak_ptr<SessionCore> weak = core_.weak_from_this();
    core_.engines.clipboardSync->setLocalChangeHandlers(
        [weak](const std::string& text, int64_t changeCount) {
            if (auto core = weak.lock())
                (void)core->sendControl(ControlMessage::ClipboardText{.text = text, .changeCount = changeCount});
        },
        [weak](const Bytes& data, const std::string& mimeType, int64_t changeCount) {
            if (auto core = weak.lock())
                (void)core->sendControl(
                    ControlMessage::ClipboardImage{.data = data, .mimeType = mimeType, .changeCount = changeCount});
        });
}

}  // namespace orvane
