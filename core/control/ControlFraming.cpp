#include "core/control/ControlFraming.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/common/ByteOrder.h"
#include "core/common/Check.h"
#include "core/common/JsonCodingDetail.h"
#include "core/common/JsonLongStrings.h"

namespace orvane {

namespace {

constexpr size_t lengthWordSize = 4;
constexpr size_t sealedPrefixSize = 5;  // sequence (4) + epoch (1)

std::unexpected<ControlFramingError> failure(WireError error) {
    return std::unexpected(ControlFramingError{std::move(error)});
}

int64_t effectiveLimit(int64_t maxFrameBytes) { return std::max<int64_t>(maxFrameBytes, 1); }

bool sizeInvalid(uint64_t length, int64_t limit) { return length == 0 || length > static_cast<uint64_t>(limit); }

// Runs the cursor form of a decoder at the front of `buffer`, then erases
// whatever it consumed: one erase per call, however many frames that was.
template <typename Decode>
auto atFront(Bytes& buffer, Decode&& decode) {
    size_t offset = 0;
    auto result = decode(ByteView(buffer), offset);
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    return result;
}

// The whole frame's body that follows the length word at `frame`.
ByteView frameBody(ByteView frame, uint32_t length) { return frame.subspan(lengthWordSize, length); }

// Where a frame's text is read from: a sealed body is opened into `storage`,
// or into the frame itself when `writable` is the buffer's writable form; a
// plain body is read where it lies.
struct TextSource {
    uint8_t* writable = nullptr;  // the buffer's first byte, writable; null when read-only
    std::string storage;
};

// Opens the whole sealed body (length L) and runs the caller's sequence check
// on it; the text is valid as long as the buffer and `source`.
std::expected<std::string_view, ControlFramingError> openSealedBody(ByteView buffer, ByteView body,
                                                                    const ControlFraming::ReceiveOptions& options,
                                                                    TextSource& source) {
    if (!options.crypto) return failure(ControlFraming::missingSessionKeyError());
    if (body.size() < ControlFraming::minimumEncryptedPayloadLength) {
        return failure(ControlFraming::tooShortError(static_cast<uint32_t>(body.size())));
    }
    const uint32_t sequence = loadBigEndianUInt32(body.data());
    const uint8_t epoch = body[4];
    const ByteView sealed = body.subspan(sealedPrefixSize);
    const size_t textSize = sealed.size() - PairingCrypto::tagSize;
    std::span<uint8_t> out;
    if (source.writable) {
        out = std::span(source.writable + (sealed.data() - buffer.data()), textSize);
    } else {
        source.storage.assign(textSize, '\0');
        out = std::span(reinterpret_cast<uint8_t*>(source.storage.data()), textSize);
    }
    auto opened =
        options.crypto->openInto(sealed, out, PacketChannel::control, sequence, epoch, options.isHostToClient);
    if (!opened) return std::unexpected(ControlFramingError{opened.error()});
    if (options.acceptSequence && !options.acceptSequence(epoch, sequence)) {
        return failure(ControlFraming::replayedError(epoch, sequence));
    }
    return std::string_view(reinterpret_cast<const char*>(out.data()), out.size());
}

std::unexpected<ControlFramingError> failure(json::DecodingError error) {
    return std::unexpected(ControlFramingError{std::move(error)});
}

// Decodes JSON text as a message; nothing when the text is a JSON object that
// is no known message, which a lenient receiver passes over.
// Long strings are read where they lie in the text (the largest base64 field
// goes straight into its message), so the text must outlive the decode.
ControlFraming::NextMessage decodeLenientText(std::string_view text) {
    json::LongStrings longStrings;
    auto parsed = json::parseJsonTextLeavingLongStrings(text, longStrings);
    if (!parsed) return failure(std::move(parsed.error()));
    const json::LongStringsInScope scope(longStrings);
    auto message = json::decode<ControlMessage>(*parsed);
    if (message) return std::move(*message);
    if (parsed->is_object()) return std::nullopt;
    return failure(std::move(message.error()));
}

}  // namespace

std::string ControlFramingError::description() const {
    struct Describe {
        std::string operator()(const WireError& e) const { return e.description; }
        std::string operator()(PairingCryptoError e) const { return std::string(message(e)); }
        std::string operator()(const json::DecodingError& e) const {
            return fmt::format("{}: {}", json::kindName(e.kind), e.description);
        }
        std::string operator()(const json::EncodingError& e) const { return e.description; }
    };
    return std::visit(Describe{}, cause);
}

WireError ControlFraming::sizeInvalidError(uint64_t length, int64_t limit) {
    return {std::string(errorDomain), frameSizeInvalid,
            fmt::format("Control frame size invalid ({} bytes, limit {})", length, limit)};
}

WireError ControlFraming::plaintextRejectedError() {
    return {std::string(errorDomain), plaintextRejected,
            "Plaintext control frame rejected: session negotiated Control AEAD v2"};
}

WireError ControlFraming::missingSessionKeyError() {
    return {std::string(errorDomain), missingSessionKey, "Encrypted control frame received without a session key"};
}

WireError ControlFraming::tooShortError(uint32_t length) {
    return {std::string(errorDomain), encryptedFrameTooShort,
            fmt::format("Encrypted control frame too short ({} bytes)", length)};
}

WireError ControlFraming::replayedError(uint8_t epoch, uint32_t sequence) {
    return {std::string(errorDomain), replayedFrame,
            fmt::format("Replayed control frame (epoch {}, sequence {})", epoch, sequence)};
}

ControlFraming::Result ControlFraming::encodePlainPayload(std::string_view jsonText) {
    if (jsonText.size() > maxBodyLength) return failure(sizeInvalidError(jsonText.size(), maxBodyLength));
    Bytes frame;
    frame.reserve(lengthWordSize + jsonText.size());
    appendBigEndian(frame, static_cast<uint32_t>(jsonText.size()));
    frame.insert(frame.end(), jsonText.begin(), jsonText.end());
    return frame;
}

ControlFraming::Result ControlFraming::encodeEncryptedPayload(ByteView plaintext, const PairingCrypto& crypto,
                                                              const SealOptions& seal) {
    const uint64_t length = uint64_t{plaintext.size()} + minimumEncryptedPayloadLength;
    if (length > maxBodyLength) return failure(sizeInvalidError(length, maxBodyLength));
    Bytes frame;
    frame.reserve(lengthWordSize + length);
    appendBigEndian(frame, static_cast<uint32_t>(length) | encryptedLengthFlag);
    appendBigEndian(frame, seal.sequence);
    frame.push_back(seal.epoch);
    auto sealed =
        crypto.sealAppending(plaintext, PacketChannel::control, seal.sequence, seal.epoch, seal.isHostToClient, frame);
    if (!sealed) return std::unexpected(ControlFramingError{sealed.error()});
    return frame;
}

namespace {

using NextView = std::expected<std::optional<std::string_view>, ControlFramingError>;

// takeNextFrameText, with the text as a view into the buffer or `source`.
NextView takeNextFrameView(ByteView buffer, size_t& offset, const ControlFraming::ReceiveOptions& options,
                           TextSource& source) {
    ORVANE_CHECK(offset <= buffer.size()) << "control frame cursor " << offset << " past a buffer of " << buffer.size();
    const int64_t limit = effectiveLimit(options.maxFrameBytes);
    const ByteView frame = buffer.subspan(offset);
    if (frame.size() < lengthWordSize) return std::nullopt;
    const uint32_t word = loadBigEndianUInt32(frame.data());
    const bool sealed = (word & ControlFraming::encryptedLengthFlag) != 0;
    const uint32_t length = word & ControlFraming::maxBodyLength;
    if (sizeInvalid(length, limit)) return failure(ControlFraming::sizeInvalidError(length, limit));
    if (options.requireEncrypted && !sealed) return failure(ControlFraming::plaintextRejectedError());
    if (frame.size() - lengthWordSize < length) return std::nullopt;

    const ByteView body = frameBody(frame, length);
    auto text = sealed ? openSealedBody(buffer, body, options, source)
                       : std::string_view(reinterpret_cast<const char*>(body.data()), body.size());
    if (!text) return std::unexpected(std::move(text.error()));
    offset += lengthWordSize + length;
    return *text;
}

ControlFraming::NextMessage decodeNextLenientFrom(ByteView buffer, size_t& offset,
                                                  const ControlFraming::ReceiveOptions& options, TextSource& source) {
    while (true) {
        auto text = takeNextFrameView(buffer, offset, options, source);
        if (!text) return std::unexpected(text.error());
        if (!*text) return std::nullopt;
        auto message = decodeLenientText(**text);
        if (!message || *message) return message;
    }
}

}  // namespace

ControlFraming::NextText ControlFraming::takeNextFrameText(ByteView buffer, size_t& offset,
                                                           const ReceiveOptions& options) {
    TextSource source;
    auto text = takeNextFrameView(buffer, offset, options, source);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::nullopt;
    // A sealed text was opened into the storage: hand it over without a copy.
    if (!source.storage.empty() && (*text)->data() == source.storage.data()) return std::move(source.storage);
    return std::string(**text);
}

ControlFraming::NextText ControlFraming::takeNextFrameText(Bytes& buffer, const ReceiveOptions& options) {
    return atFront(buffer, [&](ByteView bytes, size_t& offset) { return takeNextFrameText(bytes, offset, options); });
}

ControlFraming::NextText ControlFraming::takeNextPlainFrameText(ByteView buffer, size_t& offset,
                                                                int64_t maxFrameBytes) {
    ORVANE_CHECK(offset <= buffer.size()) << "control frame cursor " << offset << " past a buffer of " << buffer.size();
    const int64_t limit = effectiveLimit(maxFrameBytes);
    const ByteView frame = buffer.subspan(offset);
    if (frame.size() < lengthWordSize) return std::nullopt;
    const uint32_t length = loadBigEndianUInt32(frame.data());
    if (sizeInvalid(length, limit)) return failure(sizeInvalidError(length, limit));
    if (frame.size() - lengthWordSize < length) return std::nullopt;
    offset += lengthWordSize + length;
    return toString(frameBody(frame, length));
}

ControlFraming::NextText ControlFraming::takeNextPlainFrameText(Bytes& buffer, int64_t maxFrameBytes) {
    return atFront(
        buffer, [&](ByteView bytes, size_t& offset) { return takeNextPlainFrameText(bytes, offset, maxFrameBytes); });
}

ControlFraming::Result ControlFraming::encode(const ControlMessage& message) {
    auto text = message.encode();
    if (!text) return std::unexpected(ControlFramingError{text.error()});
    return encodePlainPayload(*text);
}

ControlFraming::Result ControlFraming::encodeEncrypted(const ControlMessage& message, const PairingCrypto& crypto,
                                                       const SealOptions& seal) {
    auto text = message.encode();
    if (!text) return std::unexpected(ControlFramingError{text.error()});
    return encodeEncryptedPayload(asBytes(*text), crypto, seal);
}

ControlFraming::NextMessage ControlFraming::decodeNext(ByteView buffer, size_t& offset, int64_t maxFrameBytes) {
    auto text = takeNextPlainFrameText(buffer, offset, maxFrameBytes);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::nullopt;
    auto message = ControlMessage::decode(**text);
    if (!message) return failure(std::move(message.error()));
    return std::move(*message);
}

ControlFraming::NextMessage ControlFraming::decodeNext(Bytes& buffer, int64_t maxFrameBytes) {
    return atFront(buffer, [&](ByteView bytes, size_t& offset) { return decodeNext(bytes, offset, maxFrameBytes); });
}

ControlFraming::NextMessage ControlFraming::decodeNextLenient(ByteView buffer, size_t& offset,
                                                              const ReceiveOptions& options) {
    TextSource source;
    return decodeNextLenientFrom(buffer, offset, options, source);
}

ControlFraming::NextMessage ControlFraming::decodeNextLenientInPlace(std::span<uint8_t> buffer, size_t& offset,
                                                                     const ReceiveOptions& options) {
    TextSource source{.writable = buffer.data(), .storage = {}};
    return decodeNextLenientFrom(buffer, offset, options, source);
}

ControlFraming::NextMessage ControlFraming::decodeNextLenient(Bytes& buffer, const ReceiveOptions& options) {
    return atFront(buffer, [&](ByteView bytes, size_t& offset) { return decodeNextLenient(bytes, offset, options); });
}

ControlFraming::NextMessage ControlFraming::decodeWholeMessageLenient(ByteView body) {
    if (sizeInvalid(body.size(), defaultMaxFrameBytes)) {
        return failure(sizeInvalidError(body.size(), defaultMaxFrameBytes));
    }
    return decodeLenientText(toString(body));
}

}  // namespace orvane
