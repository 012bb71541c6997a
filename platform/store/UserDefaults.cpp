#include "platform/store/UserDefaults.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/common/Base64.h"
#include "core/common/JsonCoding.h"
#include "core/common/Log.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

namespace {

// The defaults hold settings, not data.
constexpr size_t maxDefaultsFileBytes = 8 * 1024 * 1024;

}  // namespace
namespace {

using Json = nlohmann::json;

constexpr Logger logger{"Defaults"};

// The parsed object, or why the file gives none. A missing file is simply empty.
std::expected<Json, StoreError> loadObject(const std::filesystem::path& file) {
    auto bytes = AtomicFile::read(file, maxDefaultsFileBytes);
    if (!bytes) {
        if (bytes.error().isNotFound()) return Json::object();
        return std::unexpected(bytes.error());
    }
    auto parsed = json::parseJsonText(toString(*bytes));
    if (!parsed || !parsed->is_object())
        return std::unexpected(StoreError::make(StoreErrorKind::malformed, file.string() + " is not a JSON object"));
    return std::move(*parsed);
}

// nlohmann refuses to write invalid UTF-8 (it throws while dumping), so a bad
// key or string is caught here, before it could poison every later write.
bool serialisable(std::string_view key, const Json& value) {
    try {
        (void)Json::object({{std::string(key), value}}).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)), values_(std::make_unique<Json>(Json::object())) {
    auto loaded = loadObject(file_);
    if (loaded) {
        *values_ = std::move(*loaded);
    } else {
        logger.warning("settings file ignored, starting empty: {}", message(loaded.error()));
    }
}

UserDefaults::~UserDefaults() = default;

std::optional<Json> UserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = values_->find(key);
    if (found == values_->end()) return std::nullopt;
    return *found;
}

bool UserDefaults::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_->find(key) != values_->end();
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<int64_t> UserDefaults::integerValue(std::string_view key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<Bytes> UserDefaults::dataValue(std::string_view key) const {
    auto text = stringValue(key);
    if (!text) return std::nullopt;
    return base64Decode(*text);
}

std::expected<void, StoreError> UserDefaults::setString(std::string_view key, std::string_view value) {
    return set(key, Json(std::string(value)));
}

std::expected<void, StoreError> UserDefaults::setBool(std::string_view key, bool value) {
    return set(key, Json(value));
}

std::expected<void, StoreError> UserDefaults::setInteger(std::string_view key, int64_t value) {
    return set(key, Json(value));
}

std::expected<void, StoreError> UserDefaults::setDouble(std::string_view key, double value) {
    // JSON has no infinity or NaN; nlohmann would write null and lose the type.
    if (!std::isfinite(value))
        return std::unexpected(StoreError::make(StoreErrorKind::refused, "a non-finite number cannot be stored"));
    return set(key, Json(value));
}

std::expected<void, StoreError> UserDefaults::setData(std::string_view key, ByteView value) {
    return set(key, Json(base64Encode(value)));
}

std::expected<void, StoreError> UserDefaults::set(std::string_view key, Json value) {
    if (!serialisable(key, value))
        return std::unexpected(StoreError::make(StoreErrorKind::refused, "a settings key or value is not valid UTF-8"));
    std::lock_guard lock(mutex_);
    (*values_)[std::string(key)] = std::move(value);
    return persistLocked();
}

std::expected<void, StoreError> UserDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto found = values_->find(key);
    if (found == values_->end()) return {};
    values_->erase(found);
    return persistLocked();
}

// Runs under mutex_ so that two writers cannot put an older object on disk
// after a newer one.
std::expected<void, StoreError> UserDefaults::persistLocked() const {
    const std::string text = values_->dump(2) + "\n";
    return AtomicFile::write(file_, asBytes(text));
}

}  // namespace orvane
