// Seat forwarding with its answer check, the clipboard family, pastes, and
// the isolated seat's status.

#include <atomic>

#include <fmt/format.h>

#include "host/session/RequestHandlers.h"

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

void RequestHandlers::forwardToSeat(ControlMessage request, std::function<void()> fallback) {
    auto seat = parts_.services.isolatedSeatManager;
    if (!seat) return fallback();
    // The bridge has its own time-out; the session keeps one as well, so a
    // bridge that never calls back still ends in the fallback.
    struct Pending {
        Pending(ControlMessage sent, std::function<void()> orElse)
            : request(std::move(sent)), fallback(std::move(orElse)) {}
        std::atomic<bool> settled{false};
        const ControlMessage request;
        const std::function<void()> fallback;
    };
    auto pending = std::make_shared<Pending>(std::move(request), std::move(fallback));
    auto finish = [this, weak = parts_.lifecycle.weakSession(), pending](std::optional<ControlMessage> answer) {
        if (pending->settled.exchange(true)) return;
        const auto session = weak.lock();
        if (!session) return;
        if (answer && !isAnswerFor(pending->request, *answer)) {
            parts_.lifecycle.log(
                fmt::format("Guest answered {} with {}; not relayed", pending->request.caseName(), answer->caseName()));
            answer.reset();
        }
        if (!answer) return pending->fallback();
        if (!parts_.lifecycle.isLive()) return;
        if (auto* file = answer->get<ControlMessage::FileDataResponse>()) return sendFileData(std::move(*file));
        (void)parts_.control.sendControl(*answer);
    };
    parts_.queues.queues().control->asyncAfter(guestAnswerTimeout, [finish] { finish(std::nullopt); });
    parts_.queues.queues().main->async(
        [seat, pending, finish] { seat->forwardControl(pending->request, guestAnswerTimeout, finish); });
}

void RequestHandlers::handleClipboardRequest(const ControlMessage& request, bool seatMode) {
    if (!seatMode) return applyClipboardLocally(request);
    const bool guarded =
        request.get<ControlMessage::PutFilesOnClipboard>() || request.get<ControlMessage::PasteClipboardImage>();
    std::weak_ptr<IsolatedSeatManagerInterface> weakSeat = parts_.services.isolatedSeatManager;
    parts_.queues.queues().main->async([this, weak = parts_.lifecycle.weakSession(), weakSeat, request, guarded] {
        const auto session = weak.lock();
        if (!session || (guarded && !session->isLive())) return;
        auto seat = weakSeat.lock();
        if (seat && seat->isGuestConnected()) return seat->pushControlToGuest(request);
        applyClipboardLocally(request);
    });
}

void RequestHandlers::applyClipboardLocally(const ControlMessage& request) {
    auto& clipboard = *parts_.engines.clipboardSync;
    auto weak = parts_.lifecycle.weakSession();
    if (const auto* files = request.get<ControlMessage::PutFilesOnClipboard>()) {
        clipboard.applyRemoteFilesAndPaste(files->paths, files->autoPaste, [this, weak] {
            if (const auto session = weak.lock()) injectPasteShortcut();
        });
    } else if (const auto* image = request.get<ControlMessage::PasteClipboardImage>()) {
        clipboard.applyRemoteImage(image->data, image->mimeType,
                                   [this, weak, autoPaste = image->autoPaste](bool succeeded) {
                                       if (const auto session = weak.lock())
                                           pasteAfterImageApplied(succeeded, autoPaste);
                                   });
    } else if (const auto* text = request.get<ControlMessage::ClipboardText>()) {
        clipboard.applyRemoteText(text->text);
    } else if (const auto* remote = request.get<ControlMessage::ClipboardImage>()) {
        clipboard.applyRemoteImage(remote->data, remote->mimeType, nullptr);
    }
}

void RequestHandlers::pasteAfterImageApplied(bool succeeded, bool autoPaste) {
    if (!succeeded || !autoPaste || !parts_.lifecycle.isLive()) return;
    parts_.queues.queues().main->asyncAfter(pasteAfterImageDelay, [this, weak = parts_.lifecycle.weakSession()] {
        if (const auto session = weak.lock()) injectPasteShortcut();
    });
}

void RequestHandlers::injectPasteShortcut() {
    if (!parts_.lifecycle.isLive()) return;
    parts_.engines.inputInjector->inject(InputEvent::quickAction(QuickMacAction::paste));
}

void RequestHandlers::performIsolatedSeatAction(IsolatedSeatAction action) {
    const auto& seat = parts_.services.isolatedSeatManager;
    if (!seat) return;
    seat->performAction(action);
    auto status = seat->status();
    if (!parts_.lifecycle.isLive()) return;
    (void)parts_.control.sendControl(ControlMessage::IsolatedSeatStatus{.status = std::move(status)});
}

void RequestHandlers::refreshAndPushIsolatedSeatStatus() {
    const auto& seat = parts_.services.isolatedSeatManager;
    if (!seat) return;
    seat->refreshStatus();
    auto status = seat->status();
    if (!parts_.lifecycle.isLive()) return;
    (void)parts_.control.sendControl(ControlMessage::IsolatedSeatStatus{.status = std::move(status)});
}

void RequestHandlers::installClipboardHandlers() {
    const auto weak = parts_.lifecycle.weakSession();
    // The control channel lives as long as the session the weak self hands out.
    parts_.engines.clipboardSync->setLocalChangeHandlers(
        [weak, &control = parts_.control](const std::string& text, int64_t changeCount) {
            if (auto session = weak.lock())
                (void)control.sendControl(ControlMessage::ClipboardText{.text = text, .changeCount = changeCount});
        },
        [weak, &control = parts_.control](const Bytes& data, const std::string& mimeType, int64_t changeCount) {
            if (auto session = weak.lock())
                (void)control.sendControl(
                    ControlMessage::ClipboardImage{.data = data, .mimeType = mimeType, .changeCount = changeCount});
        });
}

}  // namespace orvane
