#include "host/server/USBMuxProtocol.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "core/common/Check.h"
#include "core/common/Log.h"

namespace orvane {

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

void appendLittleEndian(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t loadLittleEndian(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

Bytes frame(uint32_t tag, const char* body, size_t bodyLength) {
    ORVANE_CHECK(bodyLength <= USBMuxProtocol::maxMessageBytes - USBMuxProtocol::headerSize)
        << "a request of our own is tiny";
    Bytes out;
    out.reserve(USBMuxProtocol::headerSize + bodyLength);
    appendLittleEndian(out, static_cast<uint32_t>(USBMuxProtocol::headerSize + bodyLength));
    appendLittleEndian(out, USBMuxProtocol::version);
    appendLittleEndian(out, USBMuxProtocol::plistMessage);
    appendLittleEndian(out, tag);
    out.insert(out.end(), body, body + bodyLength);
    return out;
}

Bytes frameDictionary(uint32_t tag, plist_t dictionary) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dictionary, &xml, &length);
    ORVANE_CHECK(xml) << "libplist could not write a request";
    Bytes out = frame(tag, xml, length);
    plist_to_xml_free(xml);
    return out;
}

PlistPtr requestDictionary(std::string_view messageType) {
    PlistPtr dictionary(plist_new_dict());
    plist_dict_set_item(dictionary.get(), "MessageType", plist_new_string(std::string(messageType).c_str()));
    plist_dict_set_item(dictionary.get(), "ClientVersionString",
                        plist_new_string(std::string(USBMuxProtocol::clientName).c_str()));
    plist_dict_set_item(dictionary.get(), "ProgName",
                        plist_new_string(std::string(USBMuxProtocol::clientName).c_str()));
    return dictionary;
}

// A string read with its length: libplist keeps what the message said,
// NUL bytes included, and its copying getter asserts on those. Such a string
// is no text a daemon sends, so it refuses the whole message (`refused`).
std::optional<std::string> stringItem(plist_t dictionary, const char* key, bool& refused) {
    plist_t node = plist_dict_get_item(dictionary, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    if (!value) return std::nullopt;
    if (std::memchr(value, 0, length) != nullptr) {
        refused = true;
        return std::nullopt;
    }
    return std::string(value, length);
}

std::optional<int64_t> integerItem(plist_t dictionary, const char* key) {
    plist_t node = plist_dict_get_item(dictionary, key);
    if (!node || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return static_cast<int64_t>(value);
}

USBMuxMessage::Kind kindOf(std::string_view messageType) {
    if (messageType == "Result") return USBMuxMessage::Kind::result;
    if (messageType == "Attached") return USBMuxMessage::Kind::attached;
    if (messageType == "Detached") return USBMuxMessage::Kind::detached;
    return USBMuxMessage::Kind::other;
}

}  // namespace

Bytes USBMuxProtocol::listenRequest(uint32_t tag) { return frameDictionary(tag, requestDictionary("Listen").get()); }

uint32_t USBMuxProtocol::portNumberField(uint16_t port) {
    return static_cast<uint32_t>((port & 0xFF) << 8 | port >> 8);
}

Bytes USBMuxProtocol::connectRequest(uint32_t tag, int64_t deviceID, uint16_t port) {
    auto dictionary = requestDictionary("Connect");
    plist_dict_set_item(dictionary.get(), "DeviceID", plist_new_uint(static_cast<uint64_t>(deviceID)));
    plist_dict_set_item(dictionary.get(), "PortNumber", plist_new_uint(portNumberField(port)));
    return frameDictionary(tag, dictionary.get());
}

std::optional<size_t> USBMuxProtocol::bodyLength(ByteView header) {
    if (header.size() < headerSize) return std::nullopt;
    const uint32_t length = loadLittleEndian(header.data());
    if (length < headerSize || length > maxMessageBytes) return std::nullopt;
    return length - headerSize;
}

std::optional<USBMuxMessage> USBMuxProtocol::parseBody(ByteView body) {
    if (body.empty() || body.size() > maxMessageBytes) return std::nullopt;
    plist_t parsed = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(body.data()), static_cast<uint32_t>(body.size()), &parsed);
    const PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    USBMuxMessage message;
    bool refused = false;
    message.messageType = stringItem(root.get(), "MessageType", refused).value_or("");
    message.kind = kindOf(message.messageType);
    message.number = integerItem(root.get(), "Number");
    message.deviceID = integerItem(root.get(), "DeviceID");
    message.portNumber = integerItem(root.get(), "PortNumber");
    plist_t properties = plist_dict_get_item(root.get(), "Properties");
    if (properties && plist_get_node_type(properties) == PLIST_DICT) {
        message.hasProperties = true;
        message.connectionType = stringItem(properties, "ConnectionType", refused).value_or("");
        message.serialNumber = stringItem(properties, "SerialNumber", refused);
    }
    if (refused) {
        Logger{"USB"}.warning("usbmuxd message refused: a string in it holds a NUL byte");
        return std::nullopt;
    }
    return message;
}

Bytes USBMuxProtocol::encodeXML(uint32_t tag, std::string_view xmlBody) {
    return frame(tag, xmlBody.data(), xmlBody.size());
}

}  // namespace orvane
