#include "core/endpoints/BeaconTokenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/common/FileDescriptor.h"
#include "core/common/TextUtilities.h"
#include "core/common/Utf8.h"

namespace orvane {

namespace {

bool isPrivateRegularFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0 &&
           status.st_size <= static_cast<off_t>(BeaconTokenFile::maxBytes);
}

}  // namespace

std::expected<std::string, BeaconTokenProblem> BeaconTokenFile::read(const std::filesystem::path& homeFolder) {
    const auto path = homeFolder / fileName;
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(errno == ENOENT ? BeaconTokenProblem::missing : BeaconTokenProblem::unreadable);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(BeaconTokenProblem::unreadable);
    if (!isPrivateRegularFile(status)) return std::unexpected(BeaconTokenProblem::unsafe);

    // One byte more than allowed tells a file that grew since fstat.
    std::string content(maxBytes + 1, '\0');
    size_t length = 0;
    while (length < content.size()) {
        const ssize_t count = ::read(file.get(), content.data() + length, content.size() - length);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::unexpected(BeaconTokenProblem::unreadable);
        if (count == 0) break;
        length += static_cast<size_t>(count);
    }
    if (length > maxBytes) return std::unexpected(BeaconTokenProblem::unsafe);
    content.resize(length);
    if (!utf8::isValid(ByteView(reinterpret_cast<const uint8_t*>(content.data()), content.size()))) {
        return std::unexpected(BeaconTokenProblem::unreadable);
    }
    const std::string token(trimmedWhitespaceAndNewlines(content));
    if (token.empty()) return std::unexpected(BeaconTokenProblem::blank);
    if (std::ranges::any_of(token, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        return std::unexpected(BeaconTokenProblem::unreadable);
    }
    return token;
}

}  // namespace orvane
