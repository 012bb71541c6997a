#include "core/reachability/E2EESignalCrypto.h"
#include "core/common/JsonCodingDetail.h"

#include <fmt/format.h>

#include "core/common/Base64.h"
#include "core/common/TextUtilities.h"
#include "core/common/UrlComponents.h"
#include "core/crypto/AeadCombined.h"
#include "core/crypto/Sha256.h"

extern char** environ;

namespace orvane {

namespace {

ByteView textBytes(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

struct SplitURL {
    std::string scheme;
    std::string host;
};

// Scheme and host of an absolute URL (userinfo and port removed), or nothing.
std::optional<SplitURL> splitURL(std::string_view url) {
    const auto separator = url.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(separator + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    return SplitURL{asciiLowercased(url.substr(0, separator)), std::string(host)};
}

}  // namespace

std::string E2EESignalCrypto::resolvedSignalBaseURL(const std::optional<std::string>& override,
                                                    const std::map<std::string, std::string>& environment,
                                                    std::string_view defaultBaseURL) {
    std::string candidate = override ? std::string(trimmedWhitespaceAndNewlines(*override)) : "";
    if (candidate.empty()) {
        if (const auto found = environment.find(std::string(signalURLEnvironmentKey)); found != environment.end()) {
            candidate = std::string(trimmedWhitespaceAndNewlines(found->second));
        }
    }
    const std::string fallback(defaultBaseURL);
    if (candidate.empty()) return fallback;
    if (candidate.find("://") == std::string::npos) candidate = "https://" + candidate;
    while (!candidate.empty() && candidate.front() == '/') candidate.erase(candidate.begin());
    while (!candidate.empty() && candidate.back() == '/') candidate.pop_back();

    if (!UrlComponents::parse(candidate)) return fallback;
    // Callers append "/topic" and the like, which a query or fragment would swallow.
    if (candidate.find_first_of("?#") != std::string::npos) return fallback;
    const auto split = splitURL(candidate);
    if (!split || (split->scheme != "http" && split->scheme != "https") || split->host.empty()) return fallback;
    if (split->scheme == "http") {
        const auto defaultSplit = splitURL(defaultBaseURL);
        if (!defaultSplit || split->host != defaultSplit->host) {
            candidate = "https://" + candidate.substr(std::string_view("http://").size());
        }
    }
    return candidate;
}

Aead::Key E2EESignalCrypto::deriveKey(std::string_view secretKeyBase64) {
    Sha256 hash;
    hash.update(textBytes(keyLabel));
    hash.update(textBytes(secretKeyBase64));
    return hash.finish();
}

std::string E2EESignalCrypto::deriveTopic(std::string_view secretKeyBase64, std::string_view hostID) {
    Sha256 hash;
    hash.update(textBytes(topicLabel));
    hash.update(textBytes(secretKeyBase64));
    hash.update(textBytes(":"));
    hash.update(textBytes(hostID));
    const auto digest = hash.finish();
    std::string topic(topicPrefix);
    for (size_t i = 0; i < 12; ++i) topic += fmt::format("{:02x}", digest[i]);
    return topic;
}

std::expected<std::string, SignalSealError> E2EESignalCrypto::seal(const SignalEnvelope& envelope,
                                                                   std::string_view secretKeyBase64) {
    const auto text = json::encodeText(envelope);
    if (!text) return std::unexpected(SignalSealError::encodingFailure);
    const auto sealed =
        AeadCombined::seal(Aead(AeadAlgorithm::aes256Gcm, deriveKey(secretKeyBase64)), textBytes(*text));
    if (!sealed) return std::unexpected(SignalSealError::cipherFailure);
    return base64Encode(*sealed, Base64Alphabet::url, false);
}

std::optional<SignalEnvelope> E2EESignalCrypto::open(std::string_view text, std::string_view secretKeyBase64) {
    std::string standard(trimmedWhitespaceAndNewlines(text));
    for (char& c : standard) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (standard.size() % 4 != 0) standard += '=';
    const auto decoded = base64Decode(standard);
    if (!decoded || decoded->size() < shortestSealedSize) return std::nullopt;
    const auto plaintext = AeadCombined::open(Aead(AeadAlgorithm::aes256Gcm, deriveKey(secretKeyBase64)), *decoded);
    if (!plaintext) return std::nullopt;
    auto envelope = json::decodeText<SignalEnvelope>(
        std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
    if (!envelope) return std::nullopt;
    return std::move(*envelope);
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

}  // namespace orvane
