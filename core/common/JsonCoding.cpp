#include "core/common/JsonCoding.h"

#include <fmt/format.h>

#include "core/common/JsonCodingDetail.h"
#include "core/common/JsonLongStrings.h"
#include "core/common/Utf8.h"

namespace orvane::json {

std::string_view kindName(DecodingErrorKind kind) {
    switch (kind) {
        case DecodingErrorKind::typeMismatch: return "typeMismatch";
        case DecodingErrorKind::keyNotFound: return "keyNotFound";
        case DecodingErrorKind::valueNotFound: return "valueNotFound";
        case DecodingErrorKind::dataCorrupted: return "dataCorrupted";
    }
    return "dataCorrupted";
}

std::string_view typeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "object";
        case Json::value_t::array: return "array";
        case Json::value_t::string: return "string";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "number";
        // A long string left in its text is still a string to whoever asks.
        case Json::value_t::binary: return LongStringsInScope::textOf(value) ? "string" : "binary";
        case Json::value_t::discarded: return "discarded";
    }
    return "unknown";
}

namespace {

// Walks the tree without recursion so that hostile nesting cannot exhaust the stack.
template <class Visit>
bool walk(const Json& root, size_t maxDepth, Visit&& visit) {
    std::vector<std::pair<const Json*, size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > maxDepth || !visit(*node)) return false;
        if (node->is_structured()) {
            for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
        }
    }
    return true;
}

// Builds the tree from the parser's events and refuses the container that would nest
// deeper than the limit. The parser keeps its own explicit stack, but decoders of nested
// records recurse, so depth is bounded here once for every caller.
//
// Counting depth here keeps a parse linear in the text's length. (The parser's callback
// hook, the other place a limit could go, rescans the parent container each time a child
// closes: a 1 MiB array of empty objects took 100 s that way.) Events arrive in text
// order and the parser stops at the first syntax error, so a text is too deep exactly
// when it opens its 129th nested container before any error.
class DepthLimitedTreeBuilder {
  public:
    // `markedStrings`: the ordinals (in text order, counting value strings
    // only) of the strings that get a long-string marker instead.
    DepthLimitedTreeBuilder(Json& root, size_t maxDepth, const std::vector<size_t>* markedStrings = nullptr)
        : root_(root), maxDepth_(maxDepth), markedStrings_(markedStrings) {}

    bool tooDeep() const { return tooDeep_; }

    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(Json::number_integer_t value) { return place(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return place(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return place(value); }
    bool string(Json::string_t& value) {
        const size_t ordinal = stringsSeen_++;
        if (markedStrings_ && nextMarked_ < markedStrings_->size() && (*markedStrings_)[nextMarked_] == ordinal) {
            return place(Json::binary(Json::binary_t::container_type{}, nextMarked_++));
        }
        return place(std::move(value));
    }
    bool binary(Json::binary_t& value) { return place(Json::binary(std::move(value))); }
    bool start_object(size_t) { return open(Json::value_t::object); }
    bool key(Json::string_t& key) {
        member_ = &(*open_.back())[std::move(key)];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(size_t) { return open(Json::value_t::array); }
    bool end_array() { return close(); }
    bool parse_error(size_t, const std::string&, const Json::exception&) { return false; }

  private:
    // Where the value goes: the root, the end of the open array, or the member whose key
    // came last. Returns where it went.
    Json* put(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool place(Json&& value) {
        put(std::move(value));
        return true;
    }
    // Pointers to open containers stay valid: a container gains no sibling (which could
    // move it) until it is closed.
    // An empty container is made from its type: Json::object() would go through an
    // initializer list, a tenth of the parse's instructions on a text of empty objects.
    bool open(Json::value_t type) {
        if (open_.size() + 1 > maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        open_.push_back(put(Json(type)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    const size_t maxDepth_;
    std::vector<Json*> open_;
    Json* member_ = nullptr;
    bool tooDeep_ = false;
    const std::vector<size_t>* markedStrings_;
    size_t stringsSeen_ = 0;
    size_t nextMarked_ = 0;
};

Decoded<Json> parseWith(std::string_view text, const std::vector<size_t>* markedStrings) {
    Json parsed;
    DepthLimitedTreeBuilder builder(parsed, maxNestingDepth, markedStrings);
    const bool complete = Json::sax_parse(text.begin(), text.end(), &builder);
    if (builder.tooDeep()) {
        return decodingFailure(DecodingErrorKind::dataCorrupted, "JSON nesting is too deep");
    }
    if (!complete) {
        return decodingFailure(DecodingErrorKind::dataCorrupted, "The given data was not valid JSON.");
    }
    return parsed;
}

thread_local const LongStrings* longStringsInScope = nullptr;

}  // namespace

Decoded<Json> parseJsonText(std::string_view text) { return parseWith(text, nullptr); }

// Whether the parser would take these bytes between quotes as they are: no
// control characters and well-formed UTF-8 (escapes are ruled out already).
static bool isPlainStringBody(std::string_view body) {
    bool ascii = true;
    for (const char c : body) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20) return false;
        ascii = ascii && byte < 0x80;
    }
    return ascii || utf8::isValid(ByteView(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

// Quotes in valid JSON only ever delimit strings, so walking from quote to
// quote (stepping over escapes) finds every string in the order the parser
// meets them; a string followed by a colon is a key. The parser then reads a
// copy of the text with each long string emptied, so it never holds one, and
// the builder puts a marker where the n-th value string was left out. On text
// that is no valid JSON the walk may go astray, but the parse then fails too.
Decoded<Json> parseJsonTextLeavingLongStrings(std::string_view text, LongStrings& longStrings) {
    longStrings.texts.clear();
    std::vector<size_t> marked;
    std::string shortened;
    size_t copiedUpTo = 0;
    size_t valueStrings = 0;
    size_t at = text.find('"');
    while (at != std::string_view::npos) {
        const size_t open = at;
        bool escaped = false;
        size_t close = std::string_view::npos;
        for (size_t i = open + 1; i < text.size();) {
            const size_t found = text.find_first_of("\\\"", i);
            if (found == std::string_view::npos) break;
            if (text[found] == '"') {
                close = found;
                break;
            }
            escaped = true;
            i = found + 2;
        }
        if (close == std::string_view::npos) break;
        const size_t next = text.find_first_not_of(" \t\r\n", close + 1);
        const bool isKey = next != std::string_view::npos && text[next] == ':';
        if (!isKey) {
            const size_t length = close - open - 1;
            if (!escaped && length >= LongStrings::minBytes && isPlainStringBody(text.substr(open + 1, length))) {
                shortened.append(text.substr(copiedUpTo, open + 1 - copiedUpTo));
                copiedUpTo = close;
                marked.push_back(valueStrings);
                longStrings.texts.push_back(text.substr(open + 1, length));
            }
            ++valueStrings;
        }
        at = text.find('"', close + 1);
    }
    if (marked.empty()) return parseWith(text, nullptr);
    shortened.append(text.substr(copiedUpTo));
    return parseWith(shortened, &marked);
}

LongStringsInScope::LongStringsInScope(const LongStrings& longStrings) { longStringsInScope = &longStrings; }

LongStringsInScope::~LongStringsInScope() { longStringsInScope = nullptr; }

std::optional<std::string_view> LongStringsInScope::textOf(const Json& json) {
    if (!longStringsInScope || !json.is_binary()) return std::nullopt;
    const auto& binary = json.get_binary();
    if (!binary.empty() || !binary.has_subtype() || binary.subtype() >= longStringsInScope->texts.size()) {
        return std::nullopt;
    }
    return longStringsInScope->texts[static_cast<size_t>(binary.subtype())];
}

std::expected<std::string, EncodingError> encodeJsonText(const Json& value) {
    const bool finite = walk(value, std::numeric_limits<size_t>::max(), [](const Json& node) {
        return !node.is_number_float() || std::isfinite(node.get<double>());
    });
    if (!finite) return std::unexpected(EncodingError{"Unable to encode a non-finite floating-point value."});
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Decoded<bool> JsonCoder<bool>::decode(const Json& json) {
    if (!json.is_boolean()) {
        return decodingFailure(DecodingErrorKind::typeMismatch,
                               fmt::format("expected boolean, found {}", typeName(json)));
    }
    return json.get<bool>();
}

Decoded<std::string> JsonCoder<std::string>::decode(const Json& json) {
    if (const auto text = LongStringsInScope::textOf(json)) return std::string(*text);
    if (!json.is_string()) {
        return decodingFailure(DecodingErrorKind::typeMismatch,
                               fmt::format("expected string, found {}", typeName(json)));
    }
    return json.get<std::string>();
}

Decoded<double> JsonCoder<double>::decode(const Json& json) {
    if (!json.is_number()) {
        return decodingFailure(DecodingErrorKind::typeMismatch,
                               fmt::format("expected number, found {}", typeName(json)));
    }
    return json.get<double>();
}

// Narrowing a double beyond the float range is undefined, so such a number is refused
// rather than converted.
Decoded<float> JsonCoder<float>::decode(const Json& json) {
    auto value = JsonCoder<double>::decode(json);
    if (!value) return std::unexpected(value.error());
    if (std::fabs(*value) > std::numeric_limits<float>::max()) {
        return decodingFailure(DecodingErrorKind::dataCorrupted, fmt::format("number {} does not fit a float", *value));
    }
    return static_cast<float>(*value);
}

namespace detail {
namespace {

// A JSON number that is a whole value, as a signed or unsigned 64-bit integer.
struct WholeNumber {
    bool negative = false;
    uint64_t magnitude = 0;
};

Decoded<WholeNumber> wholeNumber(const Json& json) {
    if (json.is_number_unsigned()) return WholeNumber{false, json.get<uint64_t>()};
    if (json.is_number_integer()) {
        const int64_t value = json.get<int64_t>();
        if (value < 0) return WholeNumber{true, uint64_t{0} - static_cast<uint64_t>(value)};
        return WholeNumber{false, static_cast<uint64_t>(value)};
    }
    if (json.is_number_float()) {
        // Accept whole values written with a fraction or exponent (3.0, 1e3) as long as
        // they are exact; anything with a fractional part is not an integer.
        const double value = json.get<double>();
        if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) >= 18446744073709551616.0) {
            return decodingFailure(DecodingErrorKind::dataCorrupted,
                                   fmt::format("number {} is not a whole number that fits", value));
        }
        if (value < 0) {
            if (value < -9223372036854775808.0) {
                return decodingFailure(DecodingErrorKind::dataCorrupted,
                                       fmt::format("number {} is out of range", value));
            }
            return WholeNumber{true, uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(value))};
        }
        return WholeNumber{false, static_cast<uint64_t>(value)};
    }
    return decodingFailure(DecodingErrorKind::typeMismatch, fmt::format("expected integer, found {}", typeName(json)));
}

}  // namespace

Decoded<int64_t> decodeSigned(const Json& json, int64_t min, int64_t max) {
    auto number = wholeNumber(json);
    if (!number) return std::unexpected(number.error());
    const uint64_t limit = number->negative ? uint64_t{0} - static_cast<uint64_t>(min) : static_cast<uint64_t>(max);
    if (number->magnitude > limit) {
        return decodingFailure(DecodingErrorKind::dataCorrupted,
                               fmt::format("number {}{} does not fit", number->negative ? "-" : "", number->magnitude));
    }
    return number->negative ? static_cast<int64_t>(uint64_t{0} - number->magnitude)
                            : static_cast<int64_t>(number->magnitude);
}

Decoded<uint64_t> decodeUnsigned(const Json& json, uint64_t max) {
    auto number = wholeNumber(json);
    if (!number) return std::unexpected(number.error());
    if ((number->negative && number->magnitude != 0) || number->magnitude > max) {
        return decodingFailure(DecodingErrorKind::dataCorrupted,
                               fmt::format("number {}{} does not fit", number->negative ? "-" : "", number->magnitude));
    }
    return number->magnitude;
}

}  // namespace detail

Decoded<Bytes> JsonCoder<Bytes>::decode(const Json& json) {
    const auto longText = LongStringsInScope::textOf(json);
    if (!longText && !json.is_string()) {
        return decodingFailure(DecodingErrorKind::typeMismatch,
                               fmt::format("expected base64 string, found {}", typeName(json)));
    }
    auto bytes = base64Decode(longText ? *longText : std::string_view(json.get_ref<const std::string&>()));
    if (!bytes) return decodingFailure(DecodingErrorKind::dataCorrupted, "Encountered Data is not valid Base64.");
    return std::move(*bytes);
}

// Whole seconds and the sub-second rest are converted apart. Converting the full count in
// one double step rounds twice, and then a date written, read and written again could
// move by a nanosecond (about one date in a thousand before 1970 did).
double secondsSince1970(Date date) {
    const auto sinceEpoch = date.time_since_epoch();
    const auto whole = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(rest.count()) / 1e9;
}

Date dateFromSecondsSince1970(double seconds) {
    const double whole = std::floor(seconds);
    const auto rest = std::chrono::nanoseconds(std::llround((seconds - whole) * 1e9));
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(static_cast<int64_t>(whole)) + rest));
}

Decoded<Date> decodeDate(const Json& json, double epochOffsetSeconds) {
    auto seconds = JsonCoder<double>::decode(json);
    if (!seconds) return std::unexpected(seconds.error());
    const double since1970 = *seconds + epochOffsetSeconds;
    // system_clock counts nanoseconds in 64 bits: about ±292 years around 1970.
    if (!std::isfinite(since1970) || std::fabs(since1970) > 9.0e9) {
        return decodingFailure(DecodingErrorKind::dataCorrupted, fmt::format("date {} is out of range", *seconds));
    }
    return dateFromSecondsSince1970(since1970);
}

Json encodeDate(Date date, double epochOffsetSeconds) { return secondsSince1970(date) - epochOffsetSeconds; }

ObjectReader::ObjectReader(const Json& json) {
    if (json.is_object()) {
        object_ = &json;
    } else {
        error_ =
            DecodingError{DecodingErrorKind::typeMismatch, fmt::format("expected object, found {}", typeName(json))};
    }
}

const Json* ObjectReader::lookup(std::string_view key) {
    if (!ok()) return nullptr;
    auto found = object_->find(key);
    return found == object_->end() ? nullptr : &*found;
}

const Json* ObjectReader::lookupRequired(std::string_view key) {
    const Json* value = lookup(key);
    if (!value) {
        fail(DecodingErrorKind::keyNotFound, key, "key not found");
        return nullptr;
    }
    if (value->is_null()) {
        fail(DecodingErrorKind::valueNotFound, key, "null where a value is required");
        return nullptr;
    }
    return value;
}

void ObjectReader::fail(DecodingErrorKind kind, std::string_view key, std::string_view description) {
    if (!ok()) return;
    error_ = DecodingError{kind, fmt::format("{}: {}", key, description)};
}

}  // namespace orvane::json
