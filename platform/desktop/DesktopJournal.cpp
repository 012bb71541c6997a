#include "platform/desktop/DesktopJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/common/Log.h"

namespace orvane {

namespace {

constexpr Logger journalLogger{"Desktop"};

using Json = nlohmann::ordered_json;

std::string_view permissionName(DesktopJournal::Permission permission) {
    switch (permission) {
        case DesktopJournal::Permission::screenCapture: return "screenCapture";
        case DesktopJournal::Permission::accessibility: return "accessibility";
    }
    return "unknown";
}

Json windowFields(uint32_t windowNumber, int32_t pid) { return Json{{"windowNumber", windowNumber}, {"pid", pid}}; }

Json appFields(int32_t pid, std::string_view bundleID) {
    return Json{{"pid", pid}, {"bundleID", std::string(bundleID)}};
}

}  // namespace

std::expected<std::shared_ptr<DesktopJournal>, std::string> DesktopJournal::open(const std::string& path) {
    if (path.empty()) return std::unexpected(std::string("no file named"));
    // O_NONBLOCK: a FIFO with no reader fails at once instead of holding the
    // start, and a full pipe fails a write instead of holding the desktop.
    FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, S_IRUSR | S_IWUSR));
    if (!file) {
        const int error = errno;
        if (error == ELOOP) return std::unexpected(fmt::format("{} is a symbolic link", path));
        return std::unexpected(fmt::format("cannot open {}: {}", path, std::strerror(error)));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return std::unexpected(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
    }
    // The lines may hold what a user typed: an existing file is narrowed to
    // its owner too.
    if (S_ISREG(status.st_mode) && (status.st_mode & 0777) != (S_IRUSR | S_IWUSR) &&
        ::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) {
        return std::unexpected(fmt::format("cannot make {} private: {}", path, std::strerror(errno)));
    }
    return std::shared_ptr<DesktopJournal>(new DesktopJournal(std::move(file)));
}

bool DesktopJournal::isOn() const {
    std::lock_guard guard(mutex_);
    return static_cast<bool>(file_);
}

void DesktopJournal::append(std::string_view effect, const Json& fields) {
    std::lock_guard guard(mutex_);
    if (!file_) return;
    Json line{{"seq", seq_ + 1}, {"effect", std::string(effect)}};
    for (const auto& [key, value] : fields.items()) line[key] = value;
    // Text from outside (a URL, a field's value) may be ill-formed UTF-8;
    // it is written with U+FFFD in its place rather than refused.
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    ssize_t written = -1;
    do {
        written = ::write(file_.get(), text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(text.size())) {
        ++seq_;
        return;
    }
    const std::string reason = written < 0 ? std::strerror(errno) : "short write";
    file_ = FileDescriptor();
    journalLogger.warning("the desktop journal stops: {}", reason);
}

void DesktopJournal::windowFrame(uint32_t windowNumber, int32_t pid, const Rect& frame) {
    if (!isOn()) return;
    Json fields = windowFields(windowNumber, pid);
    fields["frame"] = Json{{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
    append("windowFrame", fields);
}

void DesktopJournal::windowOrder(uint32_t windowNumber, int32_t pid) {
    if (!isOn()) return;
    append("windowOrder", windowFields(windowNumber, pid));
}

void DesktopJournal::windowMinimize(uint32_t windowNumber, int32_t pid, bool minimized) {
    if (!isOn()) return;
    Json fields = windowFields(windowNumber, pid);
    fields["minimized"] = minimized;
    append("windowMinimize", fields);
}

void DesktopJournal::windowClose(uint32_t windowNumber, int32_t pid) {
    if (!isOn()) return;
    append("windowClose", windowFields(windowNumber, pid));
}

void DesktopJournal::appActivate(int32_t pid, std::string_view bundleID) {
    if (!isOn()) return;
    append("appActivate", appFields(pid, bundleID));
}

void DesktopJournal::appLaunch(int32_t pid, std::string_view bundleID) {
    if (!isOn()) return;
    append("appLaunch", appFields(pid, bundleID));
}

void DesktopJournal::appHide(int32_t pid, std::string_view bundleID, bool hidden) {
    if (!isOn()) return;
    Json fields = appFields(pid, bundleID);
    fields["hidden"] = hidden;
    append("appHide", fields);
}

void DesktopJournal::fieldValue(int32_t pid, std::string_view value) {
    if (!isOn()) return;
    Json fields{{"pid", pid}};
    if (value.size() <= maxValueBytes) {
        fields["value"] = std::string(value);
    } else {
        // Cut before a continuation byte's lead, so the kept text stays whole.
        size_t cut = maxValueBytes;
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
        fields["value"] = std::string(value.substr(0, cut));
        fields["truncated"] = true;
    }
    append("fieldValue", fields);
}

void DesktopJournal::pasteboardWrite(int64_t changeCount, const std::vector<std::string>& types) {
    if (!isOn()) return;
    append("pasteboardWrite", Json{{"changeCount", changeCount}, {"types", types}});
}

void DesktopJournal::postedEvent(const SystemEvent& event) {
    if (!isOn()) return;
    Json fields{{"type", std::string(toString(event.type))}, {"x", event.location.x}, {"y", event.location.y}};
    const bool isKey = event.type == SystemEventType::keyDown || event.type == SystemEventType::keyUp ||
                       event.type == SystemEventType::flagsChanged;
    if (isKey) fields["keyCode"] = event.keyCode;
    if (!event.text.empty()) fields["text"] = utf8FromUtf16(event.text);
    append("postedEvent", fields);
}

void DesktopJournal::permissionPrompt(Permission permission) {
    if (!isOn()) return;
    append("permissionPrompt", Json{{"permission", std::string(permissionName(permission))}});
}

void DesktopJournal::openURL(std::string_view url) {
    if (!isOn()) return;
    append("openURL", Json{{"url", std::string(url)}});
}

}  // namespace orvane
