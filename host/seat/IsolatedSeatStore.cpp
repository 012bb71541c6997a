#include "host/seat/IsolatedSeatStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <charconv>

#include "core/common/Base64.h"
#include "core/crypto/SecureRandom.h"
#include "platform/store/AtomicFile.h"

namespace orvane {

namespace {

// The seat's configuration is a small JSON record; so is the cache record.
constexpr size_t maxConfigFileBytes = 1024 * 1024;
constexpr size_t maxRecordBytes = 64;
// A package written this recently means a build is filling the cache.
constexpr double recentWriteSeconds = 8.0;

namespace fs = std::filesystem;

bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool fileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::string lowerExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

struct CacheEntry {
    fs::path path;
    int64_t sizeBytes = 0;       // 0 when it cannot be read
    int64_t modifiedWallMs = 0;  // 0 when it cannot be read
};

// The ".deb" files of the archive folder; hidden ones only when asked.
std::vector<CacheEntry> listPackages(const fs::path& folder, bool includeHidden) {
    std::vector<CacheEntry> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (!includeHidden && name.starts_with('.')) continue;
        if (lowerExtension(it->path()) != ".deb") continue;
        CacheEntry entry{.path = it->path()};
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            entry.sizeBytes = static_cast<int64_t>(status.st_size);
            entry.modifiedWallMs = int64_t{status.st_mtim.tv_sec} * 1000 + status.st_mtim.tv_nsec / 1'000'000;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

SeatMachineLimits SeatMachineLimits::ofThisHost() {
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    SeatMachineLimits limits;
    limits.logicalCPUs = cpus > 0 ? cpus : 1;
    limits.memoryBytes = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
    return limits;
}

IsolatedSeatStore::IsolatedSeatStore(Options options, const Clock& clock)
    : options_(std::move(options)),
      clock_(clock),
      bundle_(options_.dataFolder / "IsolatedSeat.ovvm"),
      helper_(options_.dataFolder / "SeatShareHelper") {
    (void)AtomicFile::createFolders(options_.dataFolder);
    (void)AtomicFile::createFolders(options_.cacheFolder);
    (void)AtomicFile::createFolders(helper_);
}

bool IsolatedSeatStore::isInstalled() const {
    for (const auto& file : {installCompleteMarkerURL(), diskImageURL(), guestKernelURL(), guestInitrdURL()}) {
        if (!fileExists(file)) return false;
    }
    return true;
}

bool IsolatedSeatStore::hasSavedState() const { return fileExists(savedStateURL()); }

IsolatedSeatConfig IsolatedSeatStore::defaultConfig() const {
    return {.cpuCount = recommendedCPUCount(options_.limits),
            .memoryGB = recommendedMemoryGB(options_.limits),
            .agentSecretToken = generateRandomToken(),
            .sharedFolderPaths = defaultSharedFolderPaths(),
            .networkMACAddress = randomLocallyAdministeredMACAddress()};
}

IsolatedSeatConfig IsolatedSeatStore::loadOrCreateConfig() {
    auto bytes = AtomicFile::read(configURL(), maxConfigFileBytes);
    if (bytes) {
        auto decoded = json::decodeText<IsolatedSeatConfig>(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (decoded) return *decoded;
        // The replacement gets a new token and address; the old bytes stay
        // beside it so that nothing the user had is lost without a trace.
        (void)AtomicFile::write(damagedConfigURL(), *bytes);
    }
    auto config = defaultConfig();
    saveConfig(config);
    return config;
}

void IsolatedSeatStore::saveConfig(const IsolatedSeatConfig& config) {
    (void)AtomicFile::createFolders(bundle_);
    (void)AtomicFile::write(configURL(), asBytes(encodeSeatFile(config)));
}

void IsolatedSeatStore::syncGuestHelperAssets(const IsolatedSeatConfig& config, uint16_t tcpPort, uint32_t vsockPort) {
    (void)AtomicFile::createFolders(helper_);
    // The share keeps the host's modes, and the agent runs as the guest's
    // own user: the folder and file must be readable to it. On the host the
    // data folder above stays private.
    std::error_code ignored;
    fs::permissions(helper_, fs::perms(0755), ignored);
    const SeatAgentLaunchConfig launch{.token = config.agentSecretToken,
                                       .hostGatewayIP = options_.gatewayIP,
                                       .tcpPort = tcpPort,
                                       .vsockPort = vsockPort,
                                       .sharedMountRoot = std::string(sharedMountRoot)};
    (void)AtomicFile::write(agentConfigURL(), asBytes(encodeSeatFile(launch)), 0644);
}

IsolatedSeatStore::IPSWCacheProbe IsolatedSeatStore::probeIPSWCache(
    std::optional<int64_t> expectedBytesOverride) const {
    const auto packages = listPackages(packageArchiveDir(), false);
    std::optional<int64_t> recorded;
    if (auto bytes = AtomicFile::read(packageRecordURL(), maxRecordBytes)) {
        int64_t value = 0;
        const auto* first = reinterpret_cast<const char*>(bytes->data());
        const auto [end, error] = std::from_chars(first, first + bytes->size(), value);
        if (error == std::errc() && value > 0) recorded = value;
    }
    IPSWCacheProbe probe{.expectedBytes =
                             expectedBytesOverride.value_or(recorded.value_or(expectedDefaultPackageBytes))};
    if (packages.empty()) return probe;
    probe.fileURL = packageArchiveDir();
    int64_t newestWallMs = 0;
    for (const auto& entry : packages) {
        probe.currentBytes += entry.sizeBytes;
        newestWallMs = std::max(newestWallMs, entry.modifiedWallMs);
    }
    const bool recent = static_cast<double>(clock_.wallMs() - newestWallMs) / 1000.0 < recentWriteSeconds;
    const bool nearComplete = probe.expectedBytes > 0 && probe.currentBytes >= probe.expectedBytes - 1024;
    probe.isComplete = recorded.has_value() && nearComplete;
    probe.isActiveExternalDownload = recent && !nearComplete && probe.currentBytes < probe.expectedBytes;
    return probe;
}

void IsolatedSeatStore::recordPackageCache() {
    int64_t total = 0;
    for (const auto& entry : listPackages(packageArchiveDir(), true)) total += entry.sizeBytes;
    (void)AtomicFile::write(packageRecordURL(), asBytes(std::to_string(total)));
}

int64_t IsolatedSeatStore::clearIPSWCache() {
    int64_t freed = 0;
    for (const auto& entry : listPackages(packageArchiveDir(), true)) {
        std::error_code error;
        if (fs::remove(entry.path, error) && !error) freed += entry.sizeBytes;
    }
    std::error_code ignored;
    fs::remove(packageRecordURL(), ignored);
    return freed;
}

void IsolatedSeatStore::removeSavedState() {
    std::error_code ignored;
    fs::remove(savedStateURL(), ignored);
}

void IsolatedSeatStore::markInstallCompleted(std::optional<std::string> osBuild, std::optional<std::string> osVersion) {
    auto config = loadOrCreateConfig();
    config.installedOSBuild = std::move(osBuild);
    config.installedOSVersion = std::move(osVersion);
    config.installedAt = clock_.now();
    saveConfig(config);
    (void)AtomicFile::write(installCompleteMarkerURL(), asBytes("installed\n"));
}

std::expected<void, IsolatedSeatStoreError> IsolatedSeatStore::resetBundleForFreshInstall() {
    std::error_code error;
    if (fs::exists(bundle_, error)) {
        fs::remove_all(bundle_, error);
        if (error) return std::unexpected(IsolatedSeatStoreError{error.value(), error.message()});
    }
    if (auto made = AtomicFile::createFolders(bundle_); !made) {
        return std::unexpected(IsolatedSeatStoreError{EIO, made.error().description});
    }
    return {};
}

std::expected<void, IsolatedSeatStoreError> IsolatedSeatStore::createSparseDiskImage(int64_t sizeGB) {
    if (auto made = AtomicFile::createFolders(bundle_); !made) {
        return std::unexpected(IsolatedSeatStoreError{EIO, made.error().description});
    }
    const int64_t sizeBytes = std::max<int64_t>(sizeGB, 32) << 30;
    const auto path = diskImageURL();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(
            IsolatedSeatStoreError{errno, fmt::format("无法创建独立席位虚拟磁盘 ({})", path.string())});
    }
    // An existing file keeps its mode through O_CREAT; the image is private.
    ::fchmod(fd, 0600);
    // Setting the length writes nothing: the image costs no space until the
    // guest writes to it.
    const int result = ::ftruncate(fd, sizeBytes);
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        return std::unexpected(IsolatedSeatStoreError{error, fmt::format("无法分配 {} GB 稀疏磁盘空间", sizeGB)});
    }
    return {};
}

SeatDirectoryShare IsolatedSeatStore::makeVirtioFSShare(const IsolatedSeatConfig& config) {
    syncGuestHelperAssets(config, options_.bridgePort, options_.bridgePort);
    SeatDirectoryShare share;
    for (const auto& [name, path] : config.sharedFolderPaths) {
        if (isFolder(path)) share.directories[name] = {.path = path, .readOnly = false};
    }
    if (isFolder(options_.applicationsFolder)) {
        share.directories["HostApps"] = {.path = options_.applicationsFolder, .readOnly = true};
    }
    share.directories["OrvaneSeat"] = {.path = helper_, .readOnly = true};
    for (const auto& [name, directory] : share.directories) share.names.push_back(name);
    return share;
}

std::string IsolatedSeatStore::generateRandomToken() { return base64Encode(secureRandom(32)); }

std::string IsolatedSeatStore::randomLocallyAdministeredMACAddress() {
    auto bytes = secureRandom(6);
    // Unicast, locally administered.
    bytes[0] = static_cast<uint8_t>((bytes[0] & 0xFC) | 0x02);
    return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                       bytes[5]);
}

std::map<std::string, std::string> IsolatedSeatStore::defaultSharedFolderPaths() const {
    std::map<std::string, std::string> paths;
    const auto& home = options_.homeFolder;
    for (const auto& [name, relative] : {std::pair{"Desktop", "Desktop"},
                                         {"Documents", "Documents"},
                                         {"Downloads", "Downloads"},
                                         {"Pictures", "Pictures"},
                                         {"Projects", ".gemini/antigravity/scratch"}}) {
        const auto folder = home / relative;
        if (isFolder(folder)) paths[name] = folder.string();
    }
    return paths;
}

int64_t IsolatedSeatStore::recommendedCPUCount(const SeatMachineLimits& limits) {
    const int64_t n = limits.logicalCPUs;
    const int64_t wanted = n >= 24 ? 8 : n >= 12 ? n / 3 : 4;
    return std::max(limits.minimumCPUs, std::min(limits.maximumCPUs, wanted));
}

int64_t IsolatedSeatStore::recommendedMemoryGB(const SeatMachineLimits& limits) {
    constexpr uint64_t gib = uint64_t{1} << 30;
    const uint64_t m = limits.memoryBytes;
    const int64_t wanted = m >= 48 * gib ? 12 : m >= 32 * gib ? 10 : m >= 24 * gib ? 8 : 6;
    const auto floor = static_cast<int64_t>(std::max(limits.minimumMemoryBytes, 4 * gib) >> 30);
    const auto ceiling = std::max(static_cast<int64_t>(limits.maximumMemoryBytes >> 30), floor);
    return std::max(floor, std::min(ceiling, wanted));
}

}  // namespace orvane
