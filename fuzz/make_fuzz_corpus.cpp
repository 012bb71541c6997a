// Writes the seed corpus of every fuzz target from our own encoders, so that
// each run starts from valid frames, records and scripts instead of rediscovering
// the formats byte by byte. scripts/fuzz-corpus runs it into fuzz/corpus/.
//
// Usage: make_fuzz_corpus <corpus folder>; each target's folder is replaced.
//        make_fuzz_corpus --check <corpus folder>; fails unless the folder
//        holds exactly the seeds this would write (a CTest test).
// The output is the same on every run.

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/common/Base64.h"
#include "core/common/Check.h"
#include "core/common/JsonCodingDetail.h"
#include "core/control/ControlFraming.h"
#include "core/control/ControlMessage.h"
#include "core/control/HostEndpointRecord.h"
#include "core/control/PairingLink.h"
#include "core/control/USBControlFraming.h"
#include "core/endpoints/BeaconSettings.h"
#include "core/endpoints/OrvaneBeaconPayload.h"
#include "core/reachability/PunchPacketWire.h"
#include "core/reachability/STUNBinding.h"
#include "core/reachability/SignalEnvelope.h"
#include "core/security/PairingCrypto.h"
#include "core/security/PersistentHandshakeNonceStore.h"
#include "core/transport/MediaFragmenter.h"
#include "core/transport/NACKRequest.h"
#include "core/transport/RUDPFramer.h"
#include "core/wire/AudioFramePacket.h"
#include "core/wire/CursorPacket.h"
#include "core/wire/InputEvent.h"
#include "core/wire/PacketHeader.h"
#include "core/wire/USBStreamFraming.h"
#include "core/wire/USBVideoFrameHeader.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/MediaReassemblyScript.h"
#include "fuzz/RUDPSessionScript.h"
#include "fuzz/SignalFuzzing.h"
#include "host/seat/SeatBridgeFraming.h"
#include "host/server/HostIdentityStore.h"
#include "host/server/USBMuxProtocol.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "platform/store/AtomicFile.h"
#include "platform/store/SecretStore.h"
#include "platform/store/UserDefaults.h"

namespace orvane::fuzzing {
namespace {

namespace fs = std::filesystem;

// The key the framing targets open sealed frames with.
const PairingCrypto& fuzzCrypto() {
    static const PairingCrypto crypto =
        *PairingCrypto::make("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", Bytes(32, 7));
    return crypto;
}

// With --check, nothing is written: each seed is compared with the file of
// its name, and what differs, is missing or is left over is listed here.
struct CheckMode {
    bool on = false;
    std::vector<std::string> problems;
};
CheckMode& checkMode() {
    static CheckMode mode;
    return mode;
}

class Corpus {
  public:
    Corpus(fs::path root, std::string_view target) : folder_(std::move(root) / target) {
        if (checkMode().on) return;
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    ~Corpus() {
        if (!checkMode().on) return;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder_, error)) {
            if (!names_.contains(entry.path().filename().string())) {
                checkMode().problems.push_back(entry.path().string() + " is not a seed any more");
            }
        }
    }
    Corpus(const Corpus&) = delete;
    Corpus& operator=(const Corpus&) = delete;

    void add(std::string_view name, ByteView bytes) {
        const fs::path path = folder_ / name;
        names_.emplace(name);
        if (checkMode().on) {
            std::ifstream in(path, std::ios::binary);
            const Bytes held{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!in.is_open()) {
                checkMode().problems.push_back(path.string() + " is missing");
            } else if (!std::ranges::equal(held, bytes)) {
                checkMode().problems.push_back(path.string() + " differs");
            }
            return;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ORVANE_CHECK(out.good()) << "cannot write " << path.string();
    }
    void add(std::string_view name, std::string_view text) { add(name, asBytes(text)); }
    void add(std::string_view name, const FuzzScript& script) { add(name, ByteView(script.data())); }

  private:
    fs::path folder_;
    std::set<std::string, std::less<>> names_;
};

Bytes join(std::initializer_list<ByteView> parts) {
    Bytes joined;
    for (ByteView part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// --- Control messages.

std::vector<ControlMessage> defaultOfEveryCase() {
    std::vector<ControlMessage> messages;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (messages.push_back(ControlMessage(std::variant_alternative_t<I, ControlMessage::Payload>{})), ...);
    }
    (std::make_index_sequence<ControlMessage::caseCount>());
    return messages;
}

ControlMessage richHello() {
    return ControlMessage::Hello{
        .deviceName = "小明的 iPad",
        .authHMAC = Bytes(32, 0xAB),
        .nonce = Bytes(16, 1),
        .clientUDPPort = 65535,
        .capabilities = {.deviceName = "iPad",
                         .deviceClass = ClientDeviceClass::iPad,
                         .screenWidthPx = 2732,
                         .screenHeightPx = 2048,
                         .scaleFactor = 2,
                         .maxRefreshRate = 120,
                         .supportedCodecs = {VideoCodecType::h264High, VideoCodecType::hevcMain10},
                         .supportsHDR = true,
                         .handshakeTimestampMs = 1700000000123,
                         .supportsControlAEAD = true}};
}

ControlMessage menuTree(int menus, int depth) {
    MacMenuItem leaf{.id = "0", .title = "Item ✓", .shortcut = "⌘N", .isEnabled = true};
    for (int level = 0; level < depth; ++level) {
        leaf = MacMenuItem{.id = std::to_string(level), .title = "Level", .isEnabled = true, .children = {leaf, leaf}};
    }
    return ControlMessage::MenuBarTree{.appName = "Notes", .bundleID = "b", .menus = std::vector(size_t(menus), leaf)};
}

std::string encodeText(const ControlMessage& message) { return message.encode().value(); }
Bytes frame(const ControlMessage& message) { return ControlFraming::encode(message).value(); }

void controlMessage(const fs::path& root) {
    Corpus corpus(root, "fuzz_control_message");
    for (const ControlMessage& message : defaultOfEveryCase()) corpus.add(message.caseName(), encodeText(message));
    corpus.add("hello-rich", encodeText(richHello()));
    corpus.add("menu-deep", encodeText(menuTree(1, 6)));
    // Near the 64 KiB a peer may send before it has authenticated.
    corpus.add("clipboard-60k",
               encodeText(ControlMessage::ClipboardText{.text = std::string(60000, 'x'), .changeCount = 1}));
}

void controlFraming(const fs::path& root) {
    Corpus corpus(root, "fuzz_control_framing");
    // Mode byte: 0x01 the 64 KiB limit, 0x02 a key, 0x04 sealed frames required,
    // 0x80 the rest is sealed into one frame first.
    const Bytes plain = join({frame(richHello()), frame(ControlMessage::Heartbeat{.timestampUs = 7}),
                              frame(ControlMessage::PauseStream{}), frame(menuTree(2, 3))});
    corpus.add("plain-frames", join({Bytes{0x00}, plain}));
    corpus.add("plain-frames-preauth", join({Bytes{0x01}, plain}));
    Bytes sealed{0x06};
    uint32_t sequence = 1;
    for (const ControlMessage& message : {richHello(), ControlMessage(ControlMessage::StopStream{}), menuTree(1, 2)}) {
        const Bytes one = ControlFraming::encodeEncrypted(message, fuzzCrypto(),
                                                          {.sequence = sequence++, .epoch = 1, .isHostToClient = true})
                              .value();
        sealed.insert(sealed.end(), one.begin(), one.end());
    }
    corpus.add("sealed-frames", sealed);
    corpus.add("seal-this-text", join({Bytes{0x80}, asBytes(encodeText(richHello()))}));
    corpus.add("mixed-frames", join({Bytes{0x02}, frame(ControlMessage::RequestKeyframe{.reason = "loss"}), sealed}));
    corpus.add("large-frame-preauth",
               join({Bytes{0x01}, frame(ControlMessage::ClipboardText{.text = std::string(65000, 'y')})}));
}

void usbFraming(const fs::path& root) {
    Corpus corpus(root, "fuzz_usb_framing");
    const Bytes beacon = USBControlFraming::encodeBeacon({.hostID = "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                                                          .hostName = "Mac",
                                                          .hostOS = "macOS",
                                                          .protocolVersion = 1})
                             .value();
    const Bytes control = USBControlFraming::encodeControl(richHello()).value();
    const Bytes keepalive = USBStreamFraming::encodeKeepalive();
    const Bytes sealedFrame = fuzzCrypto().seal(Bytes(300, 0x42), PacketChannel::video, 9, 1, true).value();
    const Bytes envelope =
        USBVideoFrameEnvelope::make(5, rawValue(VideoCodecType::hevcMain), true, true, 2, 1, 9, 123456, sealedFrame)
            .encode();
    const Bytes video = USBStreamFraming::encode(USBFrameType::videoFrame, envelope);
    const Bytes datagram = USBStreamFraming::encode(
        USBFrameType::mediaDatagram, PacketHeader::make(PacketChannel::audio, {}, 1, 12, 3, 4).serialize());
    // First byte: 0x80 authenticated, low 7 bits + 1 = the size of the pieces fed in.
    corpus.add("before-auth", join({Bytes{0x7F}, beacon, control, keepalive}));
    corpus.add("after-auth", join({Bytes{0x80 | 0x3F}, beacon, control, video, datagram, keepalive}));
    corpus.add("byte-by-byte", join({Bytes{0x80}, control, keepalive}));
    corpus.add("large-control", join({Bytes{0x7F}, USBControlFraming::encodeControl(
                                                       ControlMessage::ClipboardText{.text = std::string(64000, 'z')})
                                                       .value()}));
}

void seatBridge(const fs::path& root) {
    Corpus corpus(root, "fuzz_seat_bridge");
    using Envelope = SeatBridgeEnvelope;
    auto frame = [](const Envelope& envelope) { return encodeSeatBridgeFrame(envelope).value(); };
    const Bytes auth = frame({Envelope::Auth{.token = "c2VhdC10b2tlbi0zMi1ieXRlcy1sb25nLWVub3VnaCE=",
                                             .guestHostName = "guest-mac",
                                             .accessibilityGranted = true}});
    const Bytes accepted = frame({Envelope::AuthResult{.accepted = true}});
    const Bytes refused = frame({Envelope::AuthResult{.accepted = false, .reason = "Invalid token"}});
    const Bytes move = frame({Envelope::InputEvent{InputEvent::mouseMoveAbs(0.25f, 0.75f).serialize()}});
    const Bytes text = frame({Envelope::InputEvent{InputEvent::unicodeText("你好").serialize()}});
    const Bytes request = frame({Envelope::ControlRequest{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                                                          ControlMessage::ListFiles{.directoryPath = "/Users"}}});
    const Bytes response =
        frame({Envelope::ControlResponse{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", ControlMessage::WindowList{}}});
    const Bytes push =
        frame({Envelope::PushControl{ControlMessage::ClipboardText{.text = "copied", .changeCount = 3}}});
    const Bytes ping = frame({Envelope::Ping{}});
    const Bytes pong = frame({Envelope::Pong{}});
    const Bytes release = frame({Envelope::ReleaseAllInputs{}});
    const std::string jsonInput = R"({"inputEvent":{"_0":"AT6AAAA/QAAA"}})";
    Bytes jsonInputFrame;
    appendBigEndian(jsonInputFrame, static_cast<uint32_t>(jsonInput.size()));
    jsonInputFrame.insert(jsonInputFrame.end(), jsonInput.begin(), jsonInput.end());
    // First byte: 0x80 the authenticated limit, low 7 bits + 1 = the size of the pieces fed in.
    corpus.add("guest-before-auth", join({Bytes{0x7F}, auth, ping}));
    corpus.add("host-to-guest", join({Bytes{0x80 | 0x3F}, accepted, move, text, request, push, release, pong}));
    corpus.add("guest-to-host", join({Bytes{0x80 | 0x7F}, auth, response, push, ping}));
    corpus.add("byte-by-byte", join({Bytes{0x80}, refused, jsonInputFrame, move}));
    corpus.add("large-push", join({Bytes{0xFF}, frame({Envelope::PushControl{ControlMessage::ClipboardText{
                                                    .text = std::string(20000, 'z'), .changeCount = 1}}})}));
}

void pairingLink(const fs::path& root) {
    Corpus corpus(root, "fuzz_pairing_link");
    const HostEndpointRecord record =
        HostEndpointRecord::make({.hostID = "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                                  .hostName = "Studio",
                                  .hostOS = "macOS",
                                  .secretKeyBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
                                  .lanIPv4 = "192.168.1.20",
                                  .additionalLANIPv4s = std::vector<std::string>{"10.0.0.2"},
                                  .publicIPv6 = "2001:db8::1",
                                  .additionalIPv6s = std::vector<std::string>{"2001:db8::2"},
                                  .tailscaleIPv4 = "100.64.0.1",
                                  .bonjourHostName = "studio.local",
                                  .controlPort = 9470,
                                  .mediaPort = 9471,
                                  .punchPort = 9472,
                                  .signalServerURL = "wss://signal.example.org",
                                  .relayEndpoint = "relay.example.org:3478",
                                  .updatedAt = json::dateFromSecondsSince1970(1.7e9)});
    const std::string link = record.toPairingURI();
    corpus.add("link", link);
    corpus.add("link-minimal", HostEndpointRecord::make({.hostID = "h", .secretKeyBase64 = "AA=="}).toPairingURI());
    // The same record as the payload the target wraps into a link itself.
    const auto payload = PairingLink::decodePayload(PairingLink::payloadParameter(link).value()).value();
    corpus.add("payload-json", ByteView(payload));
}

// --- Binary records.

void inputEvent(const fs::path& root) {
    Corpus corpus(root, "fuzz_input_event");
    const std::vector<std::pair<std::string, InputEvent>> events = {
        {"mouse-move-abs", InputEvent::mouseMoveAbs(0.25f, 0.75f)},
        {"mouse-move-rel", InputEvent::mouseMoveRel(-3.5f, 12)},
        {"mouse-button", InputEvent::mouseButton(1, true, 0.5f, 0.5f, 2)},
        {"scroll", InputEvent::scroll(0, -4, true, 2, 0.1f, 0.9f)},
        {"scroll-no-position", InputEvent::scroll(1, 1, false, 0)},
        {"magnify", InputEvent::magnify(0.125f)},
        {"key", InputEvent::keyEvent(36, true, {KeyModifiers::command | KeyModifiers::shift})},
        {"text", InputEvent::unicodeText("héllo ✓ 𝄞")},
        {"text-long", InputEvent::unicodeText(std::string(1000, 'a'))},
        {"quick-action", InputEvent::quickAction(QuickMacAction::missionControl)},
        {"resize-delta", InputEvent::windowResizeDelta(10, -10)},
        {"drag-scale", InputEvent::windowDragScale(1, 2, 1.5f)},
        {"gamepad-state", InputEvent::gamepadState({.buttons = {GamepadButtons::a | GamepadButtons::dpadUp},
                                                    .leftTrigger = 255,
                                                    .rightTrigger = 1,
                                                    .leftThumbX = -32768,
                                                    .leftThumbY = 32767,
                                                    .rightThumbX = 0,
                                                    .rightThumbY = -1,
                                                    .flags = {GamepadFlags::releaseAll},
                                                    .seq = 65535})},
        {"gamepad-control", InputEvent::gamepadControl(true, GamepadProfile::xbox360)},
    };
    for (const auto& [name, event] : events) corpus.add(name, event.serialize());
}

void mediaRecords(const fs::path& root) {
    Corpus corpus(root, "fuzz_media_records");
    corpus.add("cursor-position",
               CursorPacket{.x = 0.5f, .y = 0.25f, .visible = true, .shapeHash = 42, .pngData = {}}.serialize());
    corpus.add("cursor-image", CursorPacket{.x = 1,
                                            .y = 0,
                                            .visible = true,
                                            .shapeHash = UINT64_MAX,
                                            .hotSpotX = 3,
                                            .hotSpotY = 4,
                                            .width = 32,
                                            .height = 32,
                                            .pngData = Bytes(200, 0x89)}
                                   .serialize());
    corpus.add("audio",
               AudioFramePacket{
                   .header = {.frameSeq = 9, .codecRaw = 1, .channels = 2, .sampleRateKhz = 48, .frameDurationMs = 10},
                   .data = Bytes(240, 0x11)}
                   .serialize());
}

void packetHeader(const fs::path& root) {
    Corpus corpus(root, "fuzz_packet_header");
    PacketFlags flags;
    flags.insert(PacketFlags::keyframe | PacketFlags::endOfFrame);
    const Bytes video = join({PacketHeader::make(PacketChannel::video, flags, 1, 1000, 77, 123456).serialize(),
                              VideoFragmentHeader{.frameID = 9,
                                                  .fragIndex = 2,
                                                  .dataFragCount = 3,
                                                  .fecFragCount = 1,
                                                  .codecRaw = rawValue(VideoCodecType::hevcMain),
                                                  .frameFlags = VideoFragmentHeader::keyframeFlag,
                                                  .colorSpace = 2}
                                  .serialize()});
    corpus.add("video", video);
    corpus.add(
        "audio",
        join({PacketHeader::make(PacketChannel::audio, {}, 2, 8, 1, 0).serialize(),
              AudioPacketHeader{.frameSeq = 1, .codecRaw = 2, .channels = 2, .sampleRateKhz = 48, .frameDurationMs = 10}
                  .serialize()}));
}

// --- Receive paths with scripts.

void mediaReassembly(const fs::path& root) {
    namespace s = reassembly_script;
    using s::FrameFlag;
    using s::FrameOp;
    using s::Op;
    Corpus corpus(root, "fuzz_media_reassembly");
    auto tick = [](FuzzScript& out, uint8_t ms, uint8_t rtt, uint8_t flags) {
        out.byte(s::opByte(Op::tick)).byte(ms).byte(rtt).byte(flags);
    };

    FuzzScript inOrder;
    inOrder.byte(0);
    FrameOp{.flags = FrameFlag::keyframe | FrameFlag::parameterSets, .size = 3000, .shard = 255}.write(inOrder);
    for (int i = 0; i < 4; ++i) {
        tick(inOrder, 16, 5, 0);
        FrameOp{.size = uint16_t(1500 + 700 * i), .shard = 255}.write(inOrder);
    }
    corpus.add("frames-in-order", inOrder);

    // One data fragment lost per stripe, rebuilt from parity: 32 shards of
    // 32 bytes, 9 stripes; and a three-fragment frame with full parity.
    FuzzScript parity;
    parity.byte(0);
    FrameOp{.flags = FrameFlag::keyframe, .size = 1000, .parity = 64, .lossStride = 10}.write(parity);
    FrameOp{.size = 3000, .shard = 255, .parity = 255, .lossStride = 3, .lossPhase = 1}.write(parity);
    FrameOp{.flags = FrameFlag::parityFirst | FrameFlag::sealed,
            .size = 5000,
            .shard = 100,
            .parity = 128,
            .lossStride = 4,
            .lossPhase = 3}
        .write(parity);
    corpus.add("parity-rebuild", parity);

    // Four table entries; ten frames of which only the first packet arrives.
    FuzzScript eviction;
    eviction.byte(4 << 1);
    for (int i = 0; i < 10; ++i) {
        FrameOp{.flags = uint8_t(i % 3 == 0 ? FrameFlag::keyframe : 0), .size = 3000, .shard = 255, .keep = 1}.write(
            eviction);
        tick(eviction, uint8_t(i * 20), 5, 0);
    }
    corpus.add("table-eviction", eviction);

    // Frames that stay incomplete (their first data fragment lost) against
    // budgets of 4 and 16 KiB, and one rebuilt from parity past the budget.
    for (const uint8_t choice : {uint8_t(1), uint8_t(2)}) {
        FuzzScript budget;
        budget.byte(uint8_t(choice << 6));
        for (int i = 0; i < 5; ++i) {
            FrameOp{.flags = uint8_t(i == 0 ? FrameFlag::keyframe : 0), .size = 7000, .shard = 60, .lossStride = 200}
                .write(budget);
        }
        FrameOp{.size = 8000, .shard = 255, .parity = 255, .lossStride = 8, .lossPhase = 1}.write(budget);
        FrameOp{.flags = FrameFlag::parityFirst, .size = 3000, .shard = 100, .parity = 255, .lossStride = 3}.write(
            budget);
        corpus.add(choice == 1 ? "byte-budget-4k" : "byte-budget-16k", budget);
    }

    // Jumps of 32 frame IDs with nothing of the 31 between: past 512 skipped IDs.
    FuzzScript pending;
    pending.byte(0);
    for (int i = 0; i < 20; ++i) FrameOp{.idStep = 31, .size = 3000, .shard = 255, .keep = 1}.write(pending);
    tick(pending, 200, 5, s::TickFlag::drainStats);
    corpus.add("pending-loss-cap", pending);

    // Losses asked for and resent, on a fast local link and in wide-area mode.
    for (const uint8_t settings : {uint8_t(0), uint8_t(1)}) {
        FuzzScript requests;
        requests.byte(settings);
        for (int i = 0; i < 4; ++i) {
            FrameOp{.flags = uint8_t(i == 0 ? FrameFlag::keyframe | FrameFlag::sealed : 0),
                    .size = 4000,
                    .shard = 120,
                    .lossStride = 3,
                    .lossPhase = 1}
                .write(requests);
            tick(requests, 12, 8, 0);
            tick(requests, 30, 8, s::TickFlag::headerClock);
            requests.byte(s::opByte(Op::resend));
            tick(requests, 20, 40, s::TickFlag::flushHeld | s::TickFlag::drainStats);
        }
        requests.byte(s::opByte(Op::hints)).byte(80).byte(120);
        FrameOp{.flags = FrameFlag::keyframe, .size = 8000, .shard = 40, .lossStride = 7}.write(requests);
        tick(requests, 200, 80, s::TickFlag::toggleWide);
        tick(requests, 250, 80, s::TickFlag::drainStats);
        corpus.add(settings ? "loss-requests-wide" : "loss-requests-local", requests);
    }

    // A sender that restarts its frame numbering, and a new epoch.
    FuzzScript restart;
    restart.byte(0);
    FrameOp{.size = 2000, .shard = 255, .keep = 1}.write(restart);
    FrameOp{.flags = FrameFlag::newEpoch | FrameFlag::restart, .size = 2000, .shard = 255}.write(restart);
    FrameOp{.flags = FrameFlag::keyframe, .idStep = 200, .size = 2000, .shard = 255}.write(restart);
    FrameOp{.flags = FrameFlag::keyframe | FrameFlag::restart, .idStep = 0, .size = 2000, .shard = 255}.write(restart);
    FrameOp{.flags = FrameFlag::newEpoch | FrameFlag::reversed, .size = 2000, .shard = 255}.write(restart);
    corpus.add("restart-and-epoch", restart);

    // Hostile datagrams: a real packet whole, cut, with a byte changed, and a loss request.
    uint32_t sequence = 1;
    const auto packets = MediaFragmenter(200)
                             .fragmentVideoFrame(Bytes(500, 0x33),
                                                 {.frameID = 1,
                                                  .codec = VideoCodecType::h264High,
                                                  .isKeyframe = true,
                                                  .colorSpace = 2,
                                                  .fecRatio = 0.5,
                                                  .epoch = 1},
                                                 [&] { return sequence++; })
                             .value();
    FuzzScript hostile;
    hostile.byte(0);
    for (const FragmentedPacket& packet : packets) {
        const size_t length = std::min<size_t>(packet.datagram.size(), 255);
        hostile.byte(s::opByte(Op::hostile)).byte(uint8_t(length)).bytes(ByteView(packet.datagram).first(length));
    }
    FrameOp{.size = 700, .shard = 30}.write(hostile);
    hostile.byte(s::opByte(Op::mutate)).u16(0).u16(20).byte(0x01);
    hostile.byte(s::opByte(Op::mutate)).u16(1).u16(3).byte(0x08);
    const Bytes request = NACKRequest{.frameID = 2, .missingFragIndices = {0, 1, 5}}.serialize();
    hostile.byte(s::opByte(Op::hostile)).byte(uint8_t(request.size())).bytes(request);
    corpus.add("hostile-datagrams", hostile);
}

void rudpSession(const fs::path& root) {
    namespace s = rudp_script;
    using s::Op;
    Corpus corpus(root, "fuzz_rudp_session");
    auto script = [](const FuzzScript& ops, const FuzzScript& decisions, uint8_t settings = 0) {
        FuzzScript out;
        out.byte(settings).u16(uint16_t(ops.size())).script(ops).script(decisions);
        return out;
    };
    auto send = s::writeSend;
    auto advance = [](FuzzScript& ops, uint8_t ms) { ops.byte(s::opByte(Op::advance)).byte(ms); };

    FuzzScript talk;
    send(talk, Op::sendFromA, true, 100);
    send(talk, Op::sendFromB, false, 2000);
    advance(talk, 50);
    send(talk, Op::sendFromA, true, RUDPFramer::maxChunkBytes);
    send(talk, Op::sendFromA, false, 0);
    send(talk, Op::sendFromB, true, 3 * RUDPFramer::maxChunkBytes + 1);
    advance(talk, 100);
    corpus.add("both-ways-lossless", script(talk, {}));

    FuzzScript weather;
    for (const uint8_t d : {s::drop(), s::arrive(3), s::arriveLate(20), s::duplicate(5), s::arrive(0), s::drop(),
                            s::arriveLate(31), s::arrive(10), s::duplicate(1), s::drop(), s::drop(), s::arrive(2)}) {
        weather.byte(d);
    }
    FuzzScript stormy;
    for (int i = 0; i < 8; ++i) stormy.script(weather);
    corpus.add("both-ways-lossy", script(talk, stormy));

    FuzzScript large;
    send(large, Op::sendFromA, true, uint16_t(s::maxMessageBytes));
    large.byte(s::opByte(Op::reportRtt)).byte(1).byte(30);
    send(large, Op::sendFromB, false, 16000);
    advance(large, 200);
    send(large, Op::sendFromA, false, 5000);
    FuzzScript heavy;
    for (int i = 0; i < 30; ++i) heavy.script(weather);
    corpus.add("large-messages-lossy", script(large, heavy));
    corpus.add("large-messages-over-budget", script(large, heavy, 2));

    // Plain partial messages past the 6 or 16 the receiver holds, chunks and
    // acknowledgements that collide with the honest IDs.
    FuzzScript partials;
    send(partials, Op::sendFromA, true, 3000);
    send(partials, Op::sendFromB, true, 3000);
    partials.byte(s::opByte(Op::injectFlood)).byte(0).u32(1).byte(20);
    partials.byte(s::opByte(Op::injectChunk)).byte(0).u32(0).u16(0).u16(2).u16(500).byte(0xEE);
    partials.byte(s::opByte(Op::injectChunk)).byte(0).u32(1).u16(1).u16(2).u16(500).byte(0xEF);
    partials.byte(s::opByte(Op::injectAck)).byte(0).u32(0xFF).u16(0).u32(0xFFFFFFFF);
    advance(partials, 100);
    send(partials, Op::sendFromA, true, 10);
    corpus.add("hostile-partials", script(partials, weather));
    corpus.add("hostile-partials-small-budget", script(partials, weather, s::settings(1, 3)));

    // Whole plain messages past the completions remembered, and past the
    // messages held behind a gap (IDs 22 to 29 never come).
    FuzzScript completions;
    send(completions, Op::sendFromA, true, 10);
    completions.byte(s::opByte(Op::injectFlood)).byte(2).u32(2).byte(20);
    completions.byte(s::opByte(Op::injectFlood)).byte(2).u32(30).byte(20);
    advance(completions, 20);
    send(completions, Op::sendFromA, true, 10);
    corpus.add("hostile-completions", script(completions, {}));
    corpus.add("hostile-completions-small-budget", script(completions, {}, s::settings(1, 0, 3, 3)));

    // A peer that holds the key: sealed chunks and acknowledgements, raw bytes.
    FuzzScript sealed;
    send(sealed, Op::sendFromA, true, 2500);
    send(sealed, Op::sendFromB, true, 2500);
    sealed.byte(s::opByte(Op::injectChunk)).byte(1).u32(0).u16(1).u16(3).u16(1060).byte(0x11);
    sealed.byte(s::opByte(Op::injectAck)).byte(1).u32(0xFF).u16(0xFFFF).u32(0);
    sealed.byte(s::opByte(Op::injectAck)).byte(3).u32(1).u16(0).u32(3);
    const Bytes chunk = RUDPFramer::buildDataChunk(9, 0, 1, Bytes(20, 0x22));
    sealed.byte(s::opByte(Op::injectRaw)).byte(1).byte(uint8_t(chunk.size())).bytes(chunk);
    const Bytes ack = RUDPFramer::buildAck(1, 0, 1);
    sealed.byte(s::opByte(Op::injectRaw)).byte(0).byte(uint8_t(ack.size() + 2)).bytes(ack).u16(0xABCD);
    advance(sealed, 250);
    corpus.add("hostile-sealed", script(sealed, weather));

    // B already holds the message's ID with another chunk count, so A's real
    // chunks go unanswered until A gives the message up after 12 s.
    FuzzScript giveUp;
    send(giveUp, Op::sendFromA, true, 2000);
    giveUp.byte(s::opByte(Op::injectChunk)).byte(1).u32(0xFF).u16(0).u16(5).u16(100).byte(0x44);
    for (int i = 0; i < 52; ++i) advance(giveUp, 250);
    corpus.add("sender-gives-up", script(giveUp, {}));

    // B stops, refuses a message, and starts again.
    FuzzScript restart;
    send(restart, Op::sendFromA, false, 1500);
    send(restart, Op::sendFromB, true, 1500);
    advance(restart, 5);
    restart.byte(s::opByte(Op::toggleB));
    send(restart, Op::sendFromB, true, 10);
    advance(restart, 100);
    restart.byte(s::opByte(Op::toggleB));
    send(restart, Op::sendFromB, false, 10);
    send(restart, Op::sendFromA, true, 10);
    restart.byte(s::opByte(Op::reportRtt)).byte(0).byte(20);
    advance(restart, 200);
    corpus.add("stop-and-start", script(restart, weather));
}

// --- Companion bridge HTTP: the first byte picks the read size (value + 1).

std::string signedRequest(std::string_view method, std::string_view target, std::string_view body) {
    const std::string secret(43, 'A');
    const std::string bodyHash = KorvellBridgeCrypto::sha256Hex(asBytes(body));
    const KorvellRequestFields fields{.deviceID = "phone-1",
                                      .timestamp = 1'700'000'000,
                                      .method = method,
                                      .pathAndQuery = target,
                                      .nonce = "n-1",
                                      .bodySHA256 = bodyHash};
    const std::string signature = KorvellBridgeCrypto::signControlRequest(fields, secret + "=").value();
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 10.0.0.2:19801\r\n" +
           "X-QX-Device: phone-1\r\nX-QX-TS: 1700000000\r\nX-QX-Nonce: n-1\r\nX-QX-Sig: " + signature +
           "\r\nX-QX-Body-SHA256: " + bodyHash + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

void bridgeHTTP(const fs::path& root) {
    Corpus corpus(root, "fuzz_bridge_http");
    const auto seed = [&](std::string_view name, uint8_t readSize, std::string_view wire) {
        corpus.add(name, join({Bytes{readSize}, asBytes(wire)}));
    };
    seed("status", 255, "GET /api/v2/status HTTP/1.1\r\nHost: 10.0.0.2\r\n\r\n");
    seed("status-signed-dripped", 0, signedRequest("GET", "/api/v2/status", ""));
    seed("cmd-query", 6, signedRequest("POST", "/api/v2/cmd?c=type&b=3&t=a+b%2Bc&k=RETURN", ""));
    seed("pair", 2,
         "POST /api/v2/pair HTTP/1.1\r\nContent-Length: 57\r\n\r\n"
         R"({"code":"123456","device_id":"p","client_pub":"BAAAAA=="})");
    seed("clipboard-then-second", 99,
         signedRequest("POST", "/api/v2/clipboard", R"({"text":"hi"})") + "GET /api/v2/ping HTTP/1.1\r\n\r\n");
    seed("odd-lengths", 3,
         "post  /x?=&a=%E4%BD%A0&&b HTTP/1.1\r\nContent-Length: 5x\r\ncontent-length : +3\r\n"
         "No colon\r\nContent-Length: -1\r\n\r\nabcdef");
    seed("bare-line-feeds", 0, "GET / HTTP/1.1\n\nGET / HTTP/1.1\r\n\r\n");
}

// The API: the first byte's bit 0 has the target sign the request.
void bridgeAPI(const fs::path& root) {
    Corpus corpus(root, "fuzz_bridge_api");
    const auto seed = [&](std::string_view name, uint8_t how, std::string_view method, std::string_view target,
                          std::string_view body = "") {
        const std::string wire = std::string(method) + " " + std::string(target) +
                                 " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                 std::string(body);
        corpus.add(name, join({Bytes{how}, asBytes(wire)}));
    };
    seed("status", 0, "GET", "/api/v2/status");
    seed("status-signed-awdl", 5, "GET", "/api/v2/status");
    seed("pair", 0, "POST", "/api/v2/pair", R"({"code":"000000","device_id":"p","client_pub":"BAAA"})");
    seed("cmd-type", 1, "GET", "/api/v2/cmd?c=type&b=3&t=abc&k=return");
    seed("cmd-json", 1, "POST", "/api/v2/cmd", R"({"action":"key","argument":"cmd+shift+4"})");
    seed("cmd-scroll", 1, "GET", "/api/v2/cmd?c=scroll&dx=1e39&dy=-2.5");
    seed("window-focus", 3, "POST", "/api/v2/windows/focus", R"({"window_id":42,"index":1})");
    seed("clipboard", 1, "POST", "/api/v2/clipboard", R"({"text":"\u4f60\u597d"})");
    seed("paste", 1, "POST", "/api/v2/paste", "plain text");
    seed("gamepad", 1, "POST", "/api/v2/gamepad",
         R"({"profile":"ds4","connected":false,"rumble":{"large":300,"small":-4}})");
    seed("devices-late", 1 | (20 << 3), "GET", "/api/v2/devices");
    seed("not-found", 1, "PUT", "/api/v2/cmd");
}

void nonceStore(const fs::path& root) {
    Corpus corpus(root, "fuzz_nonce_store");
    // Every claim rewrites the file with fsync: on tmpfs that costs nothing.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "orvane-corpus-XXXXXX").string();
    ORVANE_CHECK(mkdtemp(pattern.data()) != nullptr) << "no scratch folder";
    const fs::path file = fs::path(pattern) / "handshake_nonces.json";
    // Settings bytes: capacity, time-to-live, clock (see fuzz_nonce_store.cpp).
    auto storeFile = [&](int count, int64_t stepMs) {
        fs::remove(file);
        int64_t now = 1'700'000'000'000 - count * stepMs;
        PersistentHandshakeNonceStore store(file, 600, 4096, [&] { return now; });
        for (int i = 0; i < count; ++i) {
            Bytes nonce(16 + i % 17, 0xA5);
            for (size_t b = 0; b < 4; ++b) nonce[b] = static_cast<uint8_t>(i >> (8 * b));
            ORVANE_CHECK(store.claim(nonce));
            now += stepMs;
        }
        return AtomicFile::read(file, 64 << 20).value();
    };
    corpus.add("ten", join({Bytes{0, 0, 0}, storeFile(10, 1000)}));
    corpus.add("ten-capacity-4", join({Bytes{4, 0, 0}, storeFile(10, 1000)}));
    corpus.add("ten-half-expired", join({Bytes{0, 4, 0}, storeFile(10, 10'000)}));
    corpus.add("ten-no-expiry", join({Bytes{3, 1, 0xFF}, storeFile(10, 1000)}));
    corpus.add("six-hundred", join({Bytes{0, 0, 0}, storeFile(600, 500)}));
    corpus.add("empty-entries", join({Bytes{0, 0, 0}, asBytes(R"({"version":1,"entries":[]})")}));
    fs::remove_all(pattern);
}

// --- Signalling.

SignalEnvelope signalRequest(int64_t timestampMs) {
    return {.type = "punchRequest",
            .sessionNonce = "AAECAwQFBgcICQoLDA0ODw==",
            .senderID = "CLIENT-1",
            .natType = "symmetric",
            .publicIPv4 = "198.51.100.9",
            .publicPort = 30000,
            .portStride = 4,
            .localIPv4s = std::vector<std::string>{"192.168.1.30", "10.0.0.4"},
            .localPort = 51000,
            .timestampMs = timestampMs};
}

SignalEnvelope signalOffer(int64_t timestampMs) {
    return {.type = "punchOffer",
            .sessionNonce = "AAECAwQFBgcICQoLDA0ODw==",
            .senderID = "A1B2C3D4-E5F",
            .natType = "cone",
            .publicIPv4 = "203.0.113.40",
            .publicPort = 41000,
            .localIPv4s = std::vector<std::string>{"192.168.1.20"},
            .localPort = 9472,
            .relayEndpoint = "203.0.113.7:9478",
            .timestampMs = timestampMs};
}

Bytes sealNonce(uint8_t first) {
    Bytes nonce(12);
    for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(first + i);
    return nonce;
}

std::string sealedSignal(const SignalEnvelope& envelope, uint8_t nonceByte, std::string_view secret = signalSecret) {
    return sealWithNonce(asBytes(*json::encodeText(envelope)), secret, sealNonce(nonceByte));
}

void signalEnvelope(const fs::path& root) {
    Corpus corpus(root, "fuzz_signal_envelope");
    // Mode 0: sealed text as it arrives.
    const std::string request = sealedSignal(signalRequest(signalWallMs), 1);
    corpus.add("text-request", join({Bytes{0}, asBytes(request)}));
    std::string standard = request;
    for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (standard.size() % 4 != 0) standard += '=';
    corpus.add("text-request-padded-standard", join({Bytes{0}, asBytes(" " + standard + "\r\n")}));
    corpus.add("text-offer", join({Bytes{0}, asBytes(sealedSignal(signalOffer(signalWallMs), 2))}));
    corpus.add("text-other-secret",
               join({Bytes{0}, asBytes(sealedSignal(signalRequest(signalWallMs), 3,
                                                    "b3RoZXItc2VjcmV0LXBhaXJpbmcta2V5LTMyISE="))}));
    corpus.add("text-nonce-and-tag-only", join({Bytes{0}, asBytes(sealWithNonce({}, signalSecret, sealNonce(4)))}));
    // Mode 1: a nonce, then the plaintext sealed by the target.
    const auto plain = [&](std::string_view name, std::string_view jsonText) {
        corpus.add(name, join({Bytes{1}, sealNonce(5), asBytes(jsonText)}));
    };
    plain("plain-request", *json::encodeText(signalRequest(signalWallMs)));
    plain("plain-offer", *json::encodeText(signalOffer(signalWallMs)));
    plain("plain-minimal",
          R"({"type":"punchRequest","sessionNonce":"","senderID":"","natType":"offline","publicPort":0,)"
          R"("portStride":0,"localPort":0,"timestampMs":0})");
    plain("plain-nulls-and-unknown-keys",
          R"({"type":"punchOffer","sessionNonce":"AAECAwQFBgcICQoLDA0ODw==","senderID":"X","natType":"cone",)"
          R"("publicIPv4":null,"publicPort":65535,"portStride":-9223372036854775808,"localIPv4s":null,)"
          R"("localPort":1,"relayEndpoint":null,"timestampMs":9223372036854775807,"extra":{"a":[1,2]}})");
    plain("plain-missing-timestamp",
          R"({"type":"punchRequest","sessionNonce":"AA==","senderID":"X","natType":"cone","publicPort":1,)"
          R"("portStride":0,"localPort":1})");
    plain("plain-port-out-of-range",
          R"({"type":"punchRequest","sessionNonce":"AA==","senderID":"X","natType":"cone","publicPort":65536,)"
          R"("portStride":0,"localPort":1,"timestampMs":1})");
}

// Pieces of a subscription body in the stream target's layout: each piece
// of at most 128 bytes after its control byte; `pauses` pieces first come
// after 9 s each.
FuzzScript streamScript(bool revokeAfterFirst, std::string_view body, int pauses = 0) {
    FuzzScript script;
    script.byte(revokeAfterFirst ? 1 : 0);
    while (!body.empty()) {
        const size_t take = std::min<size_t>(body.size(), 128);
        const uint8_t pause = pauses > 0 ? 0x80 : 0;
        --pauses;
        script.byte(static_cast<uint8_t>(pause | (take - 1))).bytes(asBytes(body.substr(0, take)));
        body.remove_prefix(take);
    }
    return script;
}

std::string messageLine(const std::string& sealed) { return R"({"event":"message","message":")" + sealed + "\"}\n"; }

void signalStream(const fs::path& root) {
    Corpus corpus(root, "fuzz_signal_stream");
    const std::string open = R"({"event":"open","topic":"ov1-000000000000000000000000"})"
                             "\n";
    const std::string keepalive = R"({"event":"keepalive"})"
                                  "\n";
    const std::string fresh = messageLine(sealedSignal(signalRequest(signalWallMs), 1));
    corpus.add("open-keepalive-message", streamScript(false, open + keepalive + fresh));
    corpus.add("message-first", streamScript(false, fresh));
    std::string noisy = open;
    noisy += "not json\r\n[1,2]\r\n{}\r\n{\"event\":\"message\"}\r\n\r\n";
    noisy += messageLine(sealedSignal(signalRequest(signalWallMs - 301'000), 2));
    noisy += messageLine(sealedSignal(signalRequest(signalWallMs + 301'000), 3));
    noisy += messageLine(sealedSignal(signalRequest(signalWallMs), 4, "b3RoZXItc2VjcmV0LXBhaXJpbmcta2V5LTMyISE="));
    noisy += messageLine(sealedSignal(signalOffer(signalWallMs - 300'000), 5));
    noisy += "{\"event\":\"message\",\"message\":\"" + sealedSignal(signalOffer(signalWallMs + 300'000), 6) + "\"}";
    corpus.add("noise-stale-foreign-and-fresh", streamScript(false, noisy));
    corpus.add("revoked-after-first",
               streamScript(true, fresh + messageLine(sealedSignal(signalOffer(signalWallMs), 7))));
    // A line left open while time passes: the watchdog cuts the stream.
    corpus.add("silent-after-open", streamScript(false, open + std::string(600, '{') + "\n" + fresh, 6));
}

// --- Desktop entries and scenes.

void desktopEntry(const fs::path& root) {
    Corpus corpus(root, "fuzz_desktop_entry");
    corpus.add("editor", std::string_view("[Desktop Entry]\nType=Application\nName=Editor\nName[zh_CN]=编辑器\n"
                                          "Exec=editor --new %U\nIcon=org.example.Editor\nNoDisplay=1\n"
                                          "[Desktop Action New]\nName=New\n"));
    corpus.add("quoted-exec", std::string_view("[Desktop Entry]\nType=Application\nName=Q\n"
                                               "Exec=\"/opt/my app/run\" \"a \\\"b\\\"\" %i %c %k %%\n"
                                               "Icon=q\nHidden=true\n"));
    corpus.add("link", std::string_view("[Desktop Entry]\nType=Link\nName=L\nURL=https://example.org\n"));
}

void desktopScene(const fs::path& root) {
    Corpus corpus(root, "fuzz_desktop_scene");
    corpus.add("default", defaultDesktopSceneJson());
    corpus.add("trees", std::string_view(R"json({"hostPid": 1, "frontmost": 2, "activeSpace": 1,
  "displays": [{"id": 1, "main": true, "bounds": {"x": 0, "y": 0, "width": 800, "height": 600},
                "mode": {"pixelWidth": 1600, "pixelHeight": 1200}}],
  "apps": [{"pid": 1}, {"pid": 2, "responseMs": 100, "accessibility": {"maxSize": {"width": 400, "height": 300},
            "moveBackMs": 300, "listsWindows": false},
            "menuBar": {"role": "AXMenuBar", "children": [{"role": "AXMenuBarItem", "attributes": {"AXTitle": "File"},
              "children": [{"role": "AXMenu", "children": [{"role": "AXMenuItem", "actions": ["AXPress"],
                "pressOpensWindowMs": 200, "attributes": {"AXTitle": "New Window", "AXMenuItemCmdChar": "N"}}]}]}]},
            "focusPath": [{"role": "AXTextField", "settable": ["AXValue"],
              "attributes": {"AXValue": "x", "AXPosition": {"x": 1, "y": 2}, "AXSize": {"width": 3, "height": 4}}}]}],
  "windows": [{"number": 5, "owner": 2, "space": 0, "withheld": ["bounds"],
               "bounds": {"x": 0, "y": 0, "width": 100, "height": 100}}],
  "installedApps": [{"bundleID": "org.example.Editor", "launchMs": null}],
  "prompts": {"dockNotifications": ["com.apple.expose.awake"]}})json"));
}

// --- The USB daemon, the USB client stream and the punch port.

void usbmuxMessage(const fs::path& root) {
    Corpus corpus(root, "fuzz_usbmux_message");
    // The target reads the whole input as a body: the messages the daemon sends.
    auto body = [](std::string_view xml) {
        const Bytes message = USBMuxProtocol::encodeXML(1, xml);
        return Bytes(message.begin() + USBMuxProtocol::headerSize, message.end());
    };
    corpus.add("result", body("<plist version=\"1.0\"><dict><key>MessageType</key><string>Result</string>"
                              "<key>Number</key><integer>0</integer></dict></plist>"));
    corpus.add("attached",
               body("<plist version=\"1.0\"><dict><key>MessageType</key><string>Attached</string>"
                    "<key>DeviceID</key><integer>4</integer><key>Properties</key><dict>"
                    "<key>ConnectionType</key><string>USB</string><key>SerialNumber</key>"
                    "<string>00008110-001A2B3C4D5E</string><key>DeviceID</key><integer>4</integer></dict></dict>"
                    "</plist>"));
    corpus.add("detached", body("<plist version=\"1.0\"><dict><key>MessageType</key><string>Detached</string>"
                                "<key>DeviceID</key><integer>4</integer></dict></plist>"));
    corpus.add("connect", body("<plist version=\"1.0\"><dict><key>MessageType</key><string>Connect</string>"
                               "<key>PortNumber</key><integer>36879</integer></dict></plist>"));
    corpus.add("nul-in-string", body(std::string_view("<plist version=\"1.0\"><dict><key>MessageType</key>"
                                                      "<string>A\0B</string></dict></plist>",
                                                      78)));
}

void usbClient(const fs::path& root) {
    Corpus corpus(root, "fuzz_usb_client");
    // Steps (see fuzz_usb_client.cpp): 0 chunk, 1 attach, 2 authenticate, 3 time, 4 end, 5 video.
    auto chunk = [](FuzzScript& script, ByteView bytes) { script.byte(0).u16(uint16_t(bytes.size())).bytes(bytes); };
    const Bytes hello = USBControlFraming::encodeControl(richHello()).value();
    const Bytes keepalive = USBStreamFraming::encodeKeepalive();
    const Bytes datagram = USBStreamFraming::encode(
        USBFrameType::mediaDatagram, PacketHeader::make(PacketChannel::input, {}, 1, 12, 3, 4).serialize());
    FuzzScript promote;
    chunk(promote, hello);
    promote.byte(1).byte(2).byte(1);
    chunk(promote, join({USBControlFraming::encodeControl(ControlMessage::Heartbeat{.timestampUs = 9}).value(),
                         datagram, keepalive}));
    promote.byte(5).byte(1).u16(3000).byte(5).byte(0).u16(1000).byte(5).byte(0).u16(1000).byte(5).byte(0).u16(1000);
    promote.byte(3).byte(40).byte(4);
    corpus.add("promote-attach-auth", promote);
    FuzzScript queued;
    for (int i = 0; i < 4; ++i) chunk(queued, join({hello, keepalive}));
    queued.byte(3).byte(35).byte(1);
    corpus.add("queued-before-attach", queued);
    FuzzScript split;
    split.byte(0).u16(3).bytes(ByteView(hello).first(3));
    chunk(split, ByteView(hello).subspan(3));
    chunk(split, datagram);  // media before the session authenticated
    corpus.add("split-then-media-early", split);
}

void punchReceive(const fs::path& root) {
    Corpus corpus(root, "fuzz_punch_receive");
    // Mode 1: a genuine probe from nonce, role, flags, skew and channel.
    const Bytes nonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    corpus.add("client-probe",
               FuzzScript().byte(1).bytes(nonce).byte(PunchPacketWire::clientRole).byte(0).byte(0).byte(0));
    corpus.add("host-ack-late",
               FuzzScript().byte(1).bytes(nonce).byte(PunchPacketWire::hostRole).byte(0).byte(7).byte(1));
    // Mode 0: datagrams as they arrive.
    const Bytes packet = PunchPacketWire::build("c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE=", nonce,
                                                PunchPacketWire::clientRole, 0, 1'800'000'000'000'000)
                             .value();
    Bytes probe = PacketHeader::make(PacketChannel::probe, {}, 0, uint16_t(packet.size()), 0, 0).serialize();
    probe.insert(probe.end(), packet.begin(), packet.end());
    corpus.add("probe", join({Bytes{0}, probe}));
    corpus.add("relayed-probe", join({Bytes{0}, RelayFrame::wrap(probe, nonce).value()}));
    STUNBinding::TransactionID id{};
    for (size_t i = 0; i < id.size(); ++i) id[i] = uint8_t(i * 7);
    const auto request = STUNBinding::request(id);
    Bytes stun(request.begin(), request.end());
    stun[0] = 0x01;
    stun[1] = 0x01;
    // XOR-MAPPED-ADDRESS 198.51.100.200:41000, then MAPPED-ADDRESS.
    const Bytes attributes = {0x00,       0x20,      0x00,       0x08,       0x00, 0x01, 0xA0 ^ 0x21, 0x28 ^ 0x12,
                              198 ^ 0x21, 51 ^ 0x12, 100 ^ 0xA4, 200 ^ 0x42, 0x00, 0x01, 0x00,        0x08,
                              0x00,       0x01,      0xA0,       0x28,       198,  51,   100,         200};
    stun[3] = uint8_t(attributes.size());
    stun.insert(stun.end(), attributes.begin(), attributes.end());
    corpus.add("stun-response", join({Bytes{0}, stun}));
}

// --- The beacon, the settings and the identity.

Bytes fileBytes(const fs::path& file) { return AtomicFile::read(file, 64 << 20).value(); }

fs::path scratchFolder() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "orvane-corpus-XXXXXX").string();
    ORVANE_CHECK(mkdtemp(pattern.data()) != nullptr) << "no scratch folder";
    return pattern;
}

void beaconFiles(const fs::path& root) {
    Corpus corpus(root, "fuzz_beacon_files");
    // Mode 1: the JSON sealed by the target itself (a sealed file is never the same twice).
    const OrvaneBeaconPayload payload{.hostID = "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                                      .hostName = "Studio",
                                      .publicIPv6 = "2001:db8::7",
                                      .additionalIPv6s = {"2001:db8::8"},
                                      .tailscaleIPv4 = "100.64.0.9",
                                      .controlPort = 9470,
                                      .mediaPort = 9471,
                                      .updatedAtEpoch = 1'800'000'000};
    corpus.add("payload", join({Bytes{1}, asBytes(json::encodeText(payload).value())}));
    corpus.add("payload-minimal", join({Bytes{1}, asBytes(json::encodeText(OrvaneBeaconPayload{}).value())}));
    corpus.add("sealed-wrong-key", join({Bytes{0}, asBytes("v1:" + base64Encode(Bytes(60, 0x11)) + "\n")}));
    corpus.add("token", join({Bytes{2}, asBytes(std::string_view("  ghp_0123456789abcdefABCDEF\n"))}));
}

void settingsFiles(const fs::path& root) {
    Corpus corpus(root, "fuzz_settings_files");
    const fs::path scratch = scratchFolder();
    auto defaults = std::make_shared<UserDefaults>(scratch / "defaults.json");
    ORVANE_CHECK(defaults->setString(BeaconSettings::ownerKey, "someone").has_value());
    ORVANE_CHECK(defaults->setString(BeaconSettings::apiHostKey, "api.example.org").has_value());
    ORVANE_CHECK(defaults->setBool("OrvaneHost.syncNightShift", true).has_value());
    ORVANE_CHECK(defaults->setData("OrvaneHost.blob", Bytes{1, 2, 3}).has_value());
    HostIdentityStore store(defaults, std::make_shared<SecretStore>(scratch / "secrets"), scratch);
    ORVANE_CHECK(store
                     .save({.hostID = "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                            .secretKeyBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})
                     .has_value());
    const Bytes settings = fileBytes(scratch / "defaults.json");
    const Bytes identity = fileBytes(store.identityFile());
    // An earlier installation: the secret in plain form beside the host ID.
    ORVANE_CHECK(defaults->setString(HostIdentityStore::legacySecretKey, "c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE=")
                     .has_value());
    const Bytes legacy = fileBytes(scratch / "defaults.json");
    fs::remove_all(scratch);
    auto seed = [](ByteView first, ByteView second) {
        return FuzzScript().u16(uint16_t(first.size())).bytes(first).bytes(second);
    };
    corpus.add("both", seed(settings, identity));
    corpus.add("legacy-secret", seed(legacy, {}));
    corpus.add("identity-only", seed({}, identity));
    // An earlier installation's identity file, which held the secret in plain form.
    corpus.add("identity-legacy",
               seed({}, asBytes(std::string_view(R"({"hostID":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                                                 R"("secretKeyBase64":"c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE="})"))));
}

// --- Sessions: admission, the control handlers and the single-UDP door.

void controlSession(const fs::path& root) {
    Corpus corpus(root, "fuzz_control_session");
    // Steps (see fuzz_control_session.cpp): 0 stream bytes, 1 one message's text, 2 time.
    const std::string secret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    ControlMessage::Hello hello{.deviceName = "iPad", .nonce = Bytes(16, 3)};
    hello.authHMAC = PairingCrypto::computeHandshakeHMAC(secret, hello.nonce, hello.deviceName).value();
    const Bytes helloFrame = frame(hello);
    FuzzScript before;
    before.byte(0).u16(uint16_t(helloFrame.size())).bytes(helloFrame).byte(2).byte(4);
    corpus.add("hello", before);
    FuzzScript refused;
    const Bytes wrong = frame(richHello());
    refused.byte(0).u16(uint16_t(wrong.size())).bytes(wrong).byte(2).byte(10);
    corpus.add("hello-refused", refused);
    // Welcomed: every request the client may make, plain then sealed.
    for (const uint8_t mode : {uint8_t{1}, uint8_t{3}}) {
        FuzzScript requests;
        requests.byte(mode);
        for (const ControlMessage& message : defaultOfEveryCase()) {
            const std::string text = encodeText(message);
            requests.byte(1).u16(uint16_t(text.size())).bytes(asBytes(text));
        }
        requests.byte(2).byte(20);
        corpus.add(mode == 1 ? "requests-plain" : "requests-sealed", requests);
    }
}

void singleUDP(const fs::path& root) {
    Corpus corpus(root, "fuzz_single_udp");
    // Kinds (see fuzz_single_udp.cpp): 0 raw, 1 plain, 2 sealed.
    auto plain = [](FuzzScript& script, PacketChannel channel, uint32_t sequence, ByteView payload) {
        script.byte(1).byte(uint8_t(channel)).u32(sequence).u16(uint16_t(payload.size())).bytes(payload);
    };
    auto sealed = [](FuzzScript& script, PacketChannel channel, uint32_t sequence, ByteView payload) {
        script.byte(2).byte(uint8_t(channel)).byte(1).u32(sequence).u16(uint16_t(payload.size())).bytes(payload);
    };
    const std::string helloText = encodeText(richHello());
    FuzzScript beforeHello;
    beforeHello.byte(0);
    plain(beforeHello, PacketChannel::control, 1, RUDPFramer::buildDataChunk(1, 0, 1, asBytes(helloText)));
    plain(beforeHello, PacketChannel::control, 2, RUDPFramer::buildDataChunk(2, 0, 62, Bytes(900, 'y')));
    plain(beforeHello, PacketChannel::probe, 3, Bytes(46, 0));
    plain(beforeHello, PacketChannel::control, 4, RUDPFramer::buildAck(3, 0, 1));
    corpus.add("before-hello", beforeHello);
    FuzzScript live;
    live.byte(1);
    sealed(live, PacketChannel::input, 1, InputEvent::mouseMoveAbs(0.5f, 0.5f).serialize());
    sealed(live, PacketChannel::ping, 2, asBytes(std::string_view("ping")));
    sealed(live, PacketChannel::nack, 3, NACKRequest{.frameID = 4, .missingFragIndices = {1, 2, 3}}.serialize());
    sealed(live, PacketChannel::control, 4,
           RUDPFramer::buildDataChunk(1, 0, 1, asBytes(encodeText(ControlMessage::Heartbeat{.timestampUs = 1}))));
    sealed(live, PacketChannel::input, 1, InputEvent::mouseMoveAbs(0.5f, 0.5f).serialize());  // a replay
    corpus.add("live", live);
}

void serverAdmission(const fs::path& root) {
    Corpus corpus(root, "fuzz_server_admission");
    // A per-source limit, then (operation, source) steps.
    FuzzScript flood;
    flood.byte(4).byte(0).byte(0);
    for (int i = 0; i < 40; ++i) flood.byte(0).byte(uint8_t(1 + i % 3));
    flood.byte(2).byte(0).byte(0).byte(5);
    corpus.add("flood-beside-honest", flood);
    FuzzScript spread;
    spread.byte(1);
    for (int i = 0; i < 20; ++i) spread.byte(uint8_t(i % 2)).byte(uint8_t(i));
    spread.byte(3).byte(0);
    corpus.add("one-each", spread);
}

}  // namespace
}  // namespace orvane::fuzzing

int main(int argc, char** argv) {
    using namespace orvane::fuzzing;
    const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: %s [--check] <corpus folder>\n", argv[0]);
        return 2;
    }
    checkMode().on = check;
    const std::filesystem::path root = argv[argc - 1];
    controlMessage(root);
    controlFraming(root);
    usbFraming(root);
    seatBridge(root);
    pairingLink(root);
    inputEvent(root);
    mediaRecords(root);
    packetHeader(root);
    mediaReassembly(root);
    rudpSession(root);
    nonceStore(root);
    signalEnvelope(root);
    signalStream(root);
    bridgeHTTP(root);
    bridgeAPI(root);
    desktopEntry(root);
    desktopScene(root);
    usbmuxMessage(root);
    usbClient(root);
    punchReceive(root);
    beaconFiles(root);
    settingsFiles(root);
    controlSession(root);
    singleUDP(root);
    serverAdmission(root);
    for (const std::string& problem : checkMode().problems) std::fprintf(stderr, "%s\n", problem.c_str());
    if (!checkMode().problems.empty()) {
        std::fprintf(stderr, "the seed corpus is not what the encoders make: run scripts/fuzz-corpus\n");
        return 1;
    }
    return 0;
}
