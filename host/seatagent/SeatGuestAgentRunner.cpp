#include "host/seatagent/SeatGuestAgentRunner.h"

#include <algorithm>
#include <utility>

#include "core/common/JsonCodingDetail.h"
#include "core/common/Log.h"
#include "core/common/TextUtilities.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

namespace {

// The agent's configuration is a small JSON record.
constexpr size_t maxConfigFileBytes = 1024 * 1024;

}  // namespace
namespace {

const Logger logger{"SeatAgent"};

using Envelope = SeatBridgeEnvelope;

}  // namespace

// One connection to the host and what belongs to it alone.
struct SeatGuestAgentRunner::Link {
    std::shared_ptr<StreamConnection> connection;
    std::string peer;
    SeatBridgeFrameBuffer buffer;
    std::shared_ptr<TimerSource> heartbeat;
    std::chrono::nanoseconds lastTraffic{};
    bool authenticated = false;
};

std::shared_ptr<SeatGuestAgentRunner> SeatGuestAgentRunner::create(Parts parts) {
    return std::make_shared<SeatGuestAgentRunner>(Passkey{}, std::move(parts));
}

SeatGuestAgentRunner::SeatGuestAgentRunner(Passkey, Parts parts)
    : parts_(std::move(parts)),
      queue_(parts_.runtime.makeQueue("com.vardel.orvane.seat.agent")),
      requestQueue_(parts_.runtime.makeQueue("com.vardel.orvane.seat.agent.requests")) {}

SeatGuestAgentRunner::~SeatGuestAgentRunner() {
    if (screenObserver_ && parts_.applicationEvents) parts_.applicationEvents->removeObserver(*screenObserver_);
    if (reconnectTimer_) reconnectTimer_->cancel();
    if (link_) {
        if (link_->heartbeat) link_->heartbeat->cancel();
        link_->connection->cancel();
    }
}

std::chrono::nanoseconds SeatGuestAgentRunner::now() const {
    return std::chrono::nanoseconds(parts_.runtime.clock().monotonicNs());
}

void SeatGuestAgentRunner::start() {
    std::weak_ptr<SeatGuestAgentRunner> weak = weak_from_this();
    // Ask once for accessibility trust; the agent runs on without waiting
    // and reports the trust in every auth.
    if (parts_.accessibilityTrusted && !parts_.accessibilityTrusted()) {
        auto injector = parts_.inputInjector;
        parts_.runtime.mainQueue()->async([injector] { injector->requestAccessibilityPermissionPrompt(); });
    }
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->lastDisplayBoundsRefresh_ = self->now();
        self->applyMainDisplayBounds(true);
    });
    if (parts_.applicationEvents) {
        screenObserver_ = parts_.applicationEvents->addScreenParametersObserver([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->queue_->async([weak] {
                if (auto self = weak.lock()) {
                    self->lastDisplayBoundsRefresh_ = self->now();
                    self->applyMainDisplayBounds(true);
                }
            });
        });
    }
    parts_.inputInjector->setOnPointerClickCompleted([weak](uint8_t clickCount, std::optional<Point> point) {
        if (auto self = weak.lock()) self->scheduleFocusProbe(clickCount, point);
    });
    parts_.clipboardSync->setLocalChangeHandlers(
        [weak](const std::string& text, int64_t changeCount) {
            if (auto self = weak.lock()) {
                self->enqueueSend({Envelope::PushControl{ControlMessage::ClipboardText{text, changeCount}}});
            }
        },
        [weak](const Bytes& data, const std::string& mimeType, int64_t changeCount) {
            if (auto self = weak.lock()) {
                self->enqueueSend({Envelope::PushControl{ControlMessage::ClipboardImage{data, mimeType, changeCount}}});
            }
        });
    parts_.clipboardSync->start();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->connect();
    });
}

SeatGuestAgentRunner::DebugState SeatGuestAgentRunner::debugState() const {
    return {.connected = link_ != nullptr,
            .authenticated = link_ && link_->authenticated,
            .reconnectPending = reconnectTimer_ != nullptr,
            .lastFocusedState = lastFocusedState_};
}

// ---- Connecting ---------------------------------------------------------------------------------

void SeatGuestAgentRunner::connect() {
    if (reconnectTimer_) {
        reconnectTimer_->cancel();
        reconnectTimer_.reset();
    }
    if (link_ || connecting_) return;
    // Read afresh every time: a new token, address or port written by the
    // host applies from the next attempt on.
    auto bytes = AtomicFile::read(parts_.configPath, maxConfigFileBytes);
    auto config = bytes ? json::decodeText<SeatAgentLaunchConfig>(
                              std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))
                        : std::unexpected(json::DecodingError{.description = message(bytes.error())});
    if (!config) {
        logger.debug("no usable configuration at {}: {}", parts_.configPath, config.error().description);
        return scheduleReconnect(configRetryDelay);
    }
    if (config->tcpPort == 0) return scheduleReconnect(configRetryDelay);
    connecting_ = true;
    const uint64_t attempt = ++attempt_;
    logger.info("connecting to {}:{}", config->hostGatewayIP, config->tcpPort);
    std::weak_ptr<SeatGuestAgentRunner> weak = weak_from_this();
    parts_.connector->connect(
        config->hostGatewayIP, config->tcpPort, queue_,
        [weak, attempt, config = *config](std::expected<std::shared_ptr<StreamConnection>, NetError> result) {
            auto self = weak.lock();
            if (!self || attempt != self->attempt_) {
                if (result) (*result)->cancel();
                return;
            }
            self->connecting_ = false;
            if (!result) {
                logger.info("connection to {}:{} failed: {}", config.hostGatewayIP, config.tcpPort,
                            message(result.error()));
                return self->scheduleReconnect(reconnectDelay);
            }
            self->connected(std::move(*result), config);
        });
}

void SeatGuestAgentRunner::scheduleReconnect(std::chrono::milliseconds delay) {
    if (reconnectTimer_) reconnectTimer_->cancel();
    reconnectTimer_ = parts_.runtime.makeTimer(queue_);
    std::weak_ptr<SeatGuestAgentRunner> weak = weak_from_this();
    reconnectTimer_->setHandler([weak] {
        if (auto self = weak.lock()) self->connect();
    });
    reconnectTimer_->schedule(delay);
}

void SeatGuestAgentRunner::connected(std::shared_ptr<StreamConnection> connection,
                                     const SeatAgentLaunchConfig& config) {
    auto link = std::make_shared<Link>();
    link->connection = std::move(connection);
    link->peer = config.hostGatewayIP + ":" + std::to_string(config.tcpPort);
    link_ = link;
    std::weak_ptr<SeatGuestAgentRunner> weak = weak_from_this();
    std::weak_ptr<Link> weakLink = link;
    link->connection->setStateHandler([weak, weakLink, config](const NetState& state) {
        auto self = weak.lock();
        auto link = weakLink.lock();
        if (!self || !link || link != self->link_) return;
        if (state.isFailed()) return self->dropLink(link, message(state.error));
        self->handleReady(link, config);
    });
    link->connection->start(queue_);
}

void SeatGuestAgentRunner::handleReady(const std::shared_ptr<Link>& link, const SeatAgentLaunchConfig& config) {
    logger.info("connected to the host at {}", link->peer);
    send({Envelope::Auth{.token = config.token,
                         .guestHostName = parts_.guestHostName ? parts_.guestHostName() : std::string(),
                         .accessibilityGranted = parts_.accessibilityTrusted && parts_.accessibilityTrusted()}});
    startHeartbeat(link);
    receiveNext(link);
}

void SeatGuestAgentRunner::dropLink(const std::shared_ptr<Link>& link, std::string_view why) {
    if (link != link_) return;
    if (link->heartbeat) link->heartbeat->cancel();
    link->connection->cancel();
    link_.reset();
    logger.info("disconnected from the host at {} ({}); reconnecting in 2 s", link->peer, why);
    scheduleReconnect(reconnectDelay);
}

void SeatGuestAgentRunner::startHeartbeat(const std::shared_ptr<Link>& link) {
    link->lastTraffic = now();
    link->heartbeat = parts_.runtime.makeTimer(queue_);
    std::weak_ptr<SeatGuestAgentRunner> weak = weak_from_this();
    std::weak_ptr<Link> weakLink = link;
    link->heartbeat->setHandler([weak, weakLink] {
        auto self = weak.lock();
        auto link = weakLink.lock();
        if (self && link && link == self->link_) self->heartbeatTick(link);
    });
    link->heartbeat->schedule(heartbeatInterval, heartbeatInterval);
}

void SeatGuestAgentRunner::heartbeatTick(const std::shared_ptr<Link>& link) {
    // Strictly more than the limit: a tick exactly 10 s after the last
    // traffic still pings.
    if (now() - link->lastTraffic > livenessLimit) return dropLink(link, "no traffic for more than 10 s");
    send({Envelope::Ping{}});
}

// ---- Receiving ----------------------------------------------------------------------------------

void SeatGuestAgentRunner::receiveNext(const std::shared_ptr<Link>& link) {
    std::weak_ptr<SeatGuestAgentRunner> weak = weak_from_this();
    std::weak_ptr<Link> weakLink = link;
    link->connection->receive(1, receiveChunkBytes,
                              [weak, weakLink](Bytes content, bool isComplete, const std::optional<NetError>& error) {
                                  auto self = weak.lock();
                                  auto link = weakLink.lock();
                                  if (!self || !link || link != self->link_) return;
                                  if (error) return self->dropLink(link, message(*error));
                                  if (!content.empty()) {
                                      link->buffer.append(content);
                                      std::vector<SeatBridgeEnvelope> batch;
                                      while (true) {
                                          auto frame = link->buffer.next(SeatBridgeFraming::authenticatedLimit);
                                          // A bad frame ends the link; what this chunk held is dropped.
                                          if (!frame) return self->dropLink(link, message(frame.error()));
                                          if (!*frame) break;
                                          batch.push_back(std::move(**frame));
                                      }
                                      if (!batch.empty()) self->handleEnvelopes(link, std::move(batch));
                                      if (link != self->link_) return;
                                  }
                                  if (isComplete) return self->dropLink(link, "the host closed the connection");
                                  self->receiveNext(link);
                              });
}

void SeatGuestAgentRunner::handleEnvelopes(const std::shared_ptr<Link>& link, std::vector<SeatBridgeEnvelope> batch) {
    link->lastTraffic = now();
    refreshDisplayBoundsIfNeeded(false);
    std::optional<InputEvent> pendingMove;
    auto flushMove = [&] {
        if (pendingMove) inject(*pendingMove);
        pendingMove.reset();
    };
    for (auto& envelope : batch) {
        logger.debug("received {}", envelope.caseName());
        // Nothing the host sends counts before it has accepted the token:
        // a refusal, or anything else first, ends the link.
        if (!link->authenticated) {
            const auto* result = envelope.get<Envelope::AuthResult>();
            if (!result || !result->accepted) {
                return dropLink(link, result ? "the host refused the token" : "no authResult first");
            }
            link->authenticated = true;
            logger.info("the host accepted the token");
            continue;
        }
        // A host that takes its acceptance back is answered as a first
        // refusal is: the link ends, nothing after it counts, and the agent
        // tries again after its usual delay.
        if (const auto* result = envelope.get<Envelope::AuthResult>(); result && !result->accepted) {
            flushMove();
            return dropLink(link, "the host refused the token");
        }
        if (const auto* input = envelope.get<Envelope::InputEvent>()) {
            if (auto event = InputEvent::deserialize(input->bytes)) {
                if (std::holds_alternative<InputEvent::MouseMoveAbs>(event->value)) {
                    pendingMove = std::move(*event);
                } else {
                    flushMove();
                    inject(*event);
                }
                continue;
            }
        }
        flushMove();
        handleEnvelope(envelope);
    }
    flushMove();
}

void SeatGuestAgentRunner::handleEnvelope(const SeatBridgeEnvelope& envelope) {
    if (envelope.get<Envelope::InputEvent>()) {
        return;  // only an event whose bytes did not parse gets here: dropped
    }
    if (const auto* request = envelope.get<Envelope::ControlRequest>()) {
        enqueueRequest(request->requestID, request->message);
    } else if (const auto* push = envelope.get<Envelope::PushControl>()) {
        handlePush(push->message);
    } else if (envelope.get<Envelope::ReleaseAllInputs>()) {
        parts_.inputInjector->releaseAllInputs();
    }
}

void SeatGuestAgentRunner::inject(const InputEvent& event) {
    refreshDisplayBoundsIfNeeded(false);
    logger.debug("inject input type {}", event.typeByte());
    parts_.inputInjector->inject(event);
}

void SeatGuestAgentRunner::handlePush(const ControlMessage& message) {
    std::weak_ptr<SeatGuestAgentRunner> weak = weak_from_this();
    if (const auto* files = message.get<ControlMessage::PutFilesOnClipboard>()) {
        const bool autoPaste = files->autoPaste;
        parts_.clipboardSync->applyRemoteFiles(files->paths, [weak, autoPaste](bool success) {
            if (auto self = weak.lock()) self->pasteAfterApplyIfRequested(success, autoPaste);
        });
    } else if (const auto* image = message.get<ControlMessage::PasteClipboardImage>()) {
        const bool autoPaste = image->autoPaste;
        parts_.clipboardSync->applyRemoteImage(image->data, image->mimeType, [weak, autoPaste](bool success) {
            if (auto self = weak.lock()) self->pasteAfterApplyIfRequested(success, autoPaste);
        });
    } else if (const auto* text = message.get<ControlMessage::ClipboardText>()) {
        parts_.clipboardSync->applyRemoteText(text->text);
    } else if (const auto* clip = message.get<ControlMessage::ClipboardImage>()) {
        parts_.clipboardSync->applyRemoteImage(clip->data, clip->mimeType, nullptr);
    }
}

void SeatGuestAgentRunner::pasteAfterApplyIfRequested(bool success, bool autoPaste) {
    if (!success || !autoPaste) return;
    std::weak_ptr<SeatGuestAgentRunner> weak = weak_from_this();
    parts_.runtime.mainQueue()->asyncAfter(autoPasteDelay, [weak] {
        if (auto self = weak.lock()) self->parts_.inputInjector->inject(InputEvent::quickAction(QuickMacAction::paste));
    });
}

// ---- Requests -----------------------------------------------------------------------------------

void SeatGuestAgentRunner::enqueueRequest(std::string requestID, ControlMessage message) {
    std::weak_ptr<SeatGuestAgentRunner> weak = weak_from_this();
    requestQueue_->async([weak, request = Request{std::move(requestID), std::move(message)}]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->requests_.push_back(std::move(request));
        if (!self->serving_) self->serveNextRequest();
    });
}

// One request at a time, in arrival order: the next starts once the last
// has its reply (or none).
void SeatGuestAgentRunner::serveNextRequest() {
    if (requests_.empty()) {
        serving_ = false;
        return;
    }
    serving_ = true;
    auto request = std::move(requests_.front());
    requests_.pop_front();
    std::weak_ptr<SeatGuestAgentRunner> weak = weak_from_this();
    serveRequest(request.message, [weak, requestID = request.requestID](std::optional<ControlMessage> reply) {
        auto self = weak.lock();
        if (!self) return;
        if (reply) self->enqueueSend({Envelope::ControlResponse{requestID, std::move(*reply)}});
        self->requestQueue_->async([weak] {
            if (auto self = weak.lock()) self->serveNextRequest();
        });
    });
}

void SeatGuestAgentRunner::serveRequest(const ControlMessage& message,
                                        std::function<void(std::optional<ControlMessage>)> reply) {
    using M = ControlMessage;
    auto windows = parts_.windowCatalog;
    auto replyWithWindows = [windows, reply] {
        windows->fetchWindows([reply](WindowCatalogInterface::WindowsResult result) {
            reply(M::WindowList{result ? std::move(*result) : std::vector<WindowInfo>{}});
        });
    };
    if (const auto* focus = message.get<M::FocusOrLaunchApp>()) {
        parts_.appCatalog->focusOrLaunchApp({.bundleID = focus->bundleID, .windowID = focus->windowID},
                                            [replyWithWindows](FocusAppResult) { replyWithWindows(); });
    } else if (message.get<M::RequestWindowList>()) {
        replyWithWindows();
    } else if (message.get<M::RequestAppCatalog>()) {
        auto catalog = parts_.appCatalog;
        windows->fetchWindows([catalog, reply](WindowCatalogInterface::WindowsResult result) {
            catalog->fetchApps(result ? std::move(*result) : std::vector<WindowInfo>{},
                               [reply](std::vector<MacAppInfo> apps) { reply(M::AppCatalog{std::move(apps)}); });
        });
    } else if (const auto* menu = message.get<M::RequestMenuBar>()) {
        auto tree = parts_.semanticBridge->fetchMenuBarTree(menu->bundleID);
        reply(M::MenuBarTree{std::move(tree.appName), std::move(tree.bundleID), std::move(tree.menus)});
    } else if (const auto* item = message.get<M::InvokeMenuItem>()) {
        parts_.semanticBridge->invokeMenuItem(item->bundleID, item->menuPathID);
        auto tree = parts_.semanticBridge->fetchMenuBarTree(item->bundleID);
        reply(M::MenuBarTree{std::move(tree.appName), std::move(tree.bundleID), std::move(tree.menus)});
    } else if (const auto* list = message.get<M::ListFiles>()) {
        auto listing = parts_.fileService->listDirectory(list->directoryPath, list->includeThumbnails);
        std::error_code error;
        if (trimmedWhitespaceAndNewlines(list->directoryPath).empty() &&
            std::filesystem::is_directory(parts_.sharedFolderRoot, error)) {
            listing.entries.insert(listing.entries.begin(), MacFileEntry{.path = parts_.sharedFolderRoot.string(),
                                                                         .name = std::string(sharedFolderName),
                                                                         .isDirectory = true,
                                                                         .modifiedAt = parts_.runtime.clock().now()});
        }
        reply(M::FileList{std::move(listing.directoryPath), std::move(listing.parentPath), std::move(listing.entries)});
    } else if (const auto* read = message.get<M::RequestFileData>()) {
        auto result = parts_.fileService->readFileData(read->path, read->maxDimensionPx);
        reply(M::FileDataResponse{read->path, std::move(result.fileName), std::move(result.mimeType),
                                  std::move(result.data), std::move(result.error)});
    } else if (const auto* upload = message.get<M::UploadFileToMac>()) {
        auto result = parts_.fileService->saveUploadedFile(upload->destinationDirectory, upload->fileName, upload->data,
                                                           upload->openAfterSave);
        reply(M::UploadFileResult{std::move(result.savedPath), std::move(result.error)});
    } else if (message.get<M::PutFilesOnClipboard>() || message.get<M::PasteClipboardImage>() ||
               message.get<M::ClipboardText>() || message.get<M::ClipboardImage>()) {
        handlePush(message);
        reply(std::nullopt);
    } else {
        reply(std::nullopt);
    }
}

// ---- Sending ------------------------------------------------------------------------------------

void SeatGuestAgentRunner::enqueueSend(SeatBridgeEnvelope envelope) {
    std::weak_ptr<SeatGuestAgentRunner> weak = weak_from_this();
    queue_->async([weak, envelope = std::move(envelope)] {
        if (auto self = weak.lock()) self->send(envelope);
    });
}

void SeatGuestAgentRunner::send(const SeatBridgeEnvelope& envelope) {
    if (!link_) return;
    // Before the host accepted the token only the token and the heartbeat
    // leave: no reply or push goes to a host that has not proved itself.
    const bool handshake = envelope.get<Envelope::Auth>() || envelope.get<Envelope::Ping>();
    if (!link_->authenticated && !handshake) return;
    auto frame = encodeSeatBridgeFrame(envelope);
    if (!frame) return;
    logger.debug("sent {}", envelope.caseName());
    link_->connection->send(std::move(*frame), nullptr);
}

// ---- Display and focus --------------------------------------------------------------------------

void SeatGuestAgentRunner::refreshDisplayBoundsIfNeeded(bool force) {
    if (!force && now() - lastDisplayBoundsRefresh_ < displayRefreshThrottle) return;
    lastDisplayBoundsRefresh_ = now();
    applyMainDisplayBounds(true);
}

void SeatGuestAgentRunner::applyMainDisplayBounds(bool requireUsable) {
    if (!parts_.mainDisplayBounds) return;
    const auto bounds = parts_.mainDisplayBounds();
    if (!bounds) return;
    if (requireUsable &&
        (bounds->width <= smallestUsableDisplayPoints || bounds->height <= smallestUsableDisplayPoints)) {
        return;
    }
    parts_.inputInjector->updateCaptureTarget(CaptureMode::physicalDisplay, *bounds, std::nullopt);
}

void SeatGuestAgentRunner::scheduleFocusProbe(uint8_t clickCount, std::optional<Point> point) {
    const auto delay = std::chrono::milliseconds(clickCount < 2 ? 55 : 75);
    std::weak_ptr<SeatGuestAgentRunner> weak = weak_from_this();
    queue_->asyncAfter(delay, [weak, clickCount, point] {
        if (auto self = weak.lock()) self->pushFocusStateIfChanged(clickCount, point);
    });
}

void SeatGuestAgentRunner::pushFocusStateIfChanged(uint8_t clickCount, std::optional<Point> point) {
    applyMainDisplayBounds(false);
    auto state = parts_.semanticBridge->inspectFocusedElement(point);
    if (!state) return;
    const bool doubleClickOnText = clickCount >= 2 && state->isEditableText;
    if (!doubleClickOnText && lastFocusedState_ == state) return;
    lastFocusedState_ = state;
    send({Envelope::PushControl{ControlMessage::FocusStateChanged{*state}}});
}

}  // namespace orvane
