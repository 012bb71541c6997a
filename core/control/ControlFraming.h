#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/common/Bytes.h"
#include "core/common/JsonCoding.h"
#include "core/control/ControlMessage.h"
#include "core/security/PairingCrypto.h"
#include "core/wire/WireError.h"

namespace orvane {

// Why a control frame could not be built or taken off a stream: a framing
// error of the "OrvaneCore" domain (codes -10 to -14), a seal that did not
// open (passed on as the cipher reported it, never mapped to a framing code),
// JSON text that is no control message, or a message that cannot be written.
struct ControlFramingError {
    std::variant<WireError, PairingCryptoError, json::DecodingError, json::EncodingError> cause;

    // The framing error, or null when the cause is another layer's.
    const WireError* wire() const { return std::get_if<WireError>(&cause); }
    // The text a session puts behind "Control decode error: ".
    std::string description() const;

    friend bool operator==(const ControlFramingError&, const ControlFramingError&) = default;
};

// Cuts a control byte stream into frames and builds that stream. Each frame
// is a big-endian UInt32 length word followed by the body:
//
//   plain:  N (top bit clear) | JSON text (N bytes)
//   sealed: L | 0x80000000    | sequence (4) | epoch (1) | ciphertext + tag (L - 5)
//
// The sealed body is PairingCrypto::seal of the JSON text with channel
// `control` and the very sequence, epoch and direction that the frame
// carries, so a frame whose header was altered fails to open. L counts the
// sequence and epoch but never the length word, and is at most 0x7FFFFFFF.
//
// Stateless: the receive buffer, the sealing counter, the receive limit and the
// replay check belong to the caller and are passed in on every call. A frame
// is consumed only once it is decoded (or skipped by the lenient decoder); a
// frame that raises a framing error or fails to open is not, and the caller
// closes the connection. Nothing here reserves a frame's declared length (a
// receiver may, once its peer has authenticated), and a length above the
// receive limit is refused as soon as its word arrives.
//
// Every decoder comes in two forms. The cursor form reads the frame that
// starts `offset` bytes into the buffer and moves `offset` past what it
// consumed, leaving the bytes where they are; a receiver calls it until it
// yields nothing or an error, then erases the first `offset` bytes once, so
// taking N frames costs time linear in their bytes however small they are.
// The buffer form does the same at the front of a Bytes and erases what it
// consumed before returning: one erase per call, even when the lenient
// decoder passes over many frames in that call.
struct ControlFraming {
    static constexpr uint32_t encryptedLengthFlag = 0x80000000;
    // 4 (sequence) + 1 (epoch) + 16 (tag): a sealed empty text.
    static constexpr uint32_t minimumEncryptedPayloadLength = 21;
    // 128 MiB: the receive limit for transports that deliver whole messages,
    // and the default of ReceiveOptions.
    static constexpr int64_t defaultMaxFrameBytes = 134217728;
    // The receive limit of a TCP control connection once its peer has
    // authenticated: the largest frame an honest client sends. That is an
    // upload of the largest file the host saves (95 MiB), whose bytes travel as
    // padded base64 text inside the message's JSON (4 characters per 3 bytes,
    // 132,819,628 for the whole file), plus an allowance for the rest of the
    // message (keys, destination folder, file name) and the seal's sequence,
    // epoch and tag. A larger frame is refused from its length word alone.
    static constexpr int64_t largestUploadBytes = 99'614'720;
    static constexpr int64_t messageAllowanceBytes = 262'144;
    static constexpr int64_t authenticatedMaxFrameBytes =
        (largestUploadBytes + 2) / 3 * 4 + messageAllowanceBytes + minimumEncryptedPayloadLength;
    // The receive limit a host applies until the peer has authenticated.
    static constexpr int64_t preAuthMaxFrameBytes = 65536;
    // Largest body a frame can declare without touching the sealed flag.
    static constexpr uint32_t maxBodyLength = 0x7FFFFFFF;

    static constexpr std::string_view errorDomain = "OrvaneCore";
    static constexpr int frameSizeInvalid = -10;
    static constexpr int plaintextRejected = -11;
    static constexpr int missingSessionKey = -12;
    static constexpr int encryptedFrameTooShort = -13;
    static constexpr int replayedFrame = -14;

    // Answers whether a sealed frame that opened may be accepted, given its
    // (epoch, sequence); an empty function accepts everything. Called only
    // after the frame opened, so forged frames never reach it.
    using SequenceCheck = std::function<bool(uint8_t epoch, uint32_t sequence)>;

    // How one end receives: the caller's receive limit, key and replay check.
    struct ReceiveOptions {
        int64_t maxFrameBytes = defaultMaxFrameBytes;  // below 1 acts as 1
        const PairingCrypto* crypto = nullptr;         // no key: sealed frames raise -12
        bool isHostToClient = false;                   // direction of the frames being received
        bool requireEncrypted = false;                 // plain frames raise -11
        SequenceCheck acceptSequence = {};             // empty: every sealed frame that opens
    };

    // The header values a sealed frame is sent under.
    struct SealOptions {
        uint32_t sequence = 0;
        uint8_t epoch = 0;
        bool isHostToClient = false;  // direction of the frame being sent
        friend bool operator==(const SealOptions&, const SealOptions&) = default;
    };

    using Result = std::expected<Bytes, ControlFramingError>;
    using NextText = std::expected<std::optional<std::string>, ControlFramingError>;
    using NextMessage = std::expected<std::optional<ControlMessage>, ControlFramingError>;

    // --- Messages.

    // One plain frame: the message's JSON text behind its byte count.
    static Result encode(const ControlMessage& message);
    // One sealed frame around the message's JSON text.
    static Result encodeEncrypted(const ControlMessage& message, const PairingCrypto& crypto, const SealOptions& seal);

    // Plain frames only: the next message, or nothing while no whole frame is
    // buffered. Framing errors as takeNextPlainFrameText; a frame whose JSON
    // is no message is consumed and its decoding error raised.
    static NextMessage decodeNext(ByteView buffer, size_t& offset, int64_t maxFrameBytes);
    static NextMessage decodeNext(Bytes& buffer, int64_t maxFrameBytes);

    // Plain and sealed frames (see takeNextFrameText for the checks). A frame
    // whose text is a JSON object that is no known message (a case or field
    // this end does not know) is dropped silently and decoding goes on with the
    // next frame, so one call may consume several frames and still return
    // nothing. Text that is not JSON, or not a JSON object, raises its decoding
    // error (the frame is already consumed).
    static NextMessage decodeNextLenient(ByteView buffer, size_t& offset, const ReceiveOptions& options);
    static NextMessage decodeNextLenient(Bytes& buffer, const ReceiveOptions& options);
    // The cursor form over a buffer the caller lets it write: a sealed frame
    // is opened where it lies, and long strings of the text are read where
    // they lie (json::LongStrings), so the largest frame costs its buffer and
    // the message decoded from it, with no copy of its text in between. A frame
    // that raises an error may be left opened or garbled (the caller closes).
    static NextMessage decodeNextLenientInPlace(std::span<uint8_t> buffer, size_t& offset,
                                                const ReceiveOptions& options);

    // For transports that deliver whole messages (USB control frames, reliable
    // UDP messages): the same as putting `body` into one plain frame and
    // decoding it leniently with defaultMaxFrameBytes, no key, no required
    // sealing and no sequence check, without copying it into a frame first.
    // Nothing when the body is a JSON object that is no known message.
    static NextMessage decodeWholeMessageLenient(ByteView body);

    // --- Encoding. Nothing is checked against any receive limit; a body
    // longer than maxBodyLength is refused with -10 rather than emitted.

    // One plain frame around JSON text.
    static Result encodePlainPayload(std::string_view jsonText);
    // One sealed frame around plaintext bytes; sealing failures are passed on.
    static Result encodeEncryptedPayload(ByteView plaintext, const PairingCrypto& crypto, const SealOptions& seal);

    // --- Decoding, frame by frame.

    // Takes the next whole frame and returns its JSON text (opened when
    // sealed); nothing, with nothing consumed, while the frame is incomplete.
    // In order: -10 for a body length of 0 or above the limit and -11 for a
    // plain frame while sealed ones are required, both as soon as the length
    // word is buffered; then, once the whole frame is buffered, -12 for a
    // sealed frame without a key, -13 for a sealed body under 21 bytes, the
    // cipher's error when it does not open, -14 when `acceptSequence` refuses
    // it. No error consumes anything.
    static NextText takeNextFrameText(ByteView buffer, size_t& offset, const ReceiveOptions& options);
    static NextText takeNextFrameText(Bytes& buffer, const ReceiveOptions& options);

    // The strict framing step: plain frames only. The length word is read
    // whole, so under any limit below 2^31 a sealed frame is refused with -10
    // naming its length word including the top bit.
    static NextText takeNextPlainFrameText(ByteView buffer, size_t& offset, int64_t maxFrameBytes);
    static NextText takeNextPlainFrameText(Bytes& buffer, int64_t maxFrameBytes);

    // The framing errors, with their exact descriptions.
    static WireError sizeInvalidError(uint64_t length, int64_t limit);
    static WireError plaintextRejectedError();
    static WireError missingSessionKeyError();
    static WireError tooShortError(uint32_t length);
    static WireError replayedError(uint8_t epoch, uint32_t sequence);
};

// A 127 MiB frame is no honest client's.
static_assert(ControlFraming::authenticatedMaxFrameBytes < 127 * 1024 * 1024);

}  // namespace orvane
