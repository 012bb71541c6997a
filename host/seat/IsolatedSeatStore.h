#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/seat/IsolatedSeatConfig.h"
#include "platform/runtime/Clock.h"

namespace orvane {

// A preparation step that failed: the errno (or the file system's error
// code) and the user-facing text.
struct IsolatedSeatStoreError {
    int code = 0;
    std::string description;
    friend bool operator==(const IsolatedSeatStoreError&, const IsolatedSeatStoreError&) = default;
};
inline const std::string& message(const IsolatedSeatStoreError& error) { return error.description; }

// What the machine allows a guest, and what the host has.
struct SeatMachineLimits {
    int64_t logicalCPUs = 0;
    uint64_t memoryBytes = 0;
    int64_t minimumCPUs = 1;
    int64_t maximumCPUs = 64;
    uint64_t minimumMemoryBytes = uint64_t{1} << 30;
    uint64_t maximumMemoryBytes = uint64_t{1} << 40;
    // The host's processors and memory from sysconf, with the default limits.
    static SeatMachineLimits ofThisHost();
};

// One folder shared into the guest.
struct SeatSharedDirectory {
    std::filesystem::path path;
    bool readOnly = false;
    friend bool operator==(const SeatSharedDirectory&, const SeatSharedDirectory&) = default;
};

struct SeatDirectoryShare {
    std::map<std::string, SeatSharedDirectory> directories;  // share name -> folder
    std::vector<std::string> names;                          // ascending
};

// Everything the isolated seat keeps on the host's disk: the seat bundle
// "IsolatedSeat.ovvm" with the guest's disk, kernel, initramfs and
// "config.json", the helper folder shared into the guest
// ("agent-config.json"), and the apt package cache the guest is built from
// (the cache folder's "packages"). It decides the configuration's defaults,
// writes the agent's launch file and judges the package cache; building and
// running the guest are left to the seat manager.
//
// Every write goes through AtomicFile (files 0600). Nothing but the three
// preparation steps reports a failure: the others leave things as they are.
// No lock: one owner on one queue.
class IsolatedSeatStore {
  public:
    // A first build's packages, measured for the desktop guest, until a
    // finished build records its own total.
    static constexpr int64_t expectedDefaultPackageBytes = 400'000'000;
    static constexpr std::string_view sharedMountRoot = "/Volumes/My Shared Files";
    // The guest's kernel command line: the disk is the first virtio block
    // device, the console the first serial port.
    static constexpr std::string_view guestKernelCommandLine = "root=/dev/vda rw console=ttyS0";

    struct Options {
        std::filesystem::path dataFolder;   // Application Support "OrvaneHost"
        std::filesystem::path cacheFolder;  // Caches "OrvaneHost"
        std::filesystem::path homeFolder;   // for the default shared folders
        std::filesystem::path applicationsFolder = "/Applications";
        std::string gatewayIP = "192.168.64.1";  // the host on the guests' network
        uint16_t bridgePort = 9475;              // both transports of the seat bridge
        SeatMachineLimits limits{};
    };

    struct IPSWCacheProbe {
        std::optional<std::filesystem::path> fileURL{};
        int64_t currentBytes = 0;
        int64_t expectedBytes = 0;
        bool isComplete = false;
        bool isActiveExternalDownload = false;
        friend bool operator==(const IPSWCacheProbe&, const IPSWCacheProbe&) = default;
    };

    // Creates the data, cache and helper folders (failures ignored). `clock`
    // tells the age of a restore image and stamps installations.
    IsolatedSeatStore(Options options, const Clock& clock);

    const std::filesystem::path& appSupportDir() const { return options_.dataFolder; }
    const std::filesystem::path& bundleURL() const { return bundle_; }
    const std::filesystem::path& ipswCacheDir() const { return options_.cacheFolder; }
    const std::filesystem::path& guestHelperDir() const { return helper_; }
    std::filesystem::path configURL() const { return bundle_ / "config.json"; }
    // Where a damaged configuration is kept before it is replaced.
    std::filesystem::path damagedConfigURL() const { return bundle_ / "config.json.damaged"; }
    std::filesystem::path diskImageURL() const { return bundle_ / "Disk.img"; }
    std::filesystem::path guestKernelURL() const { return bundle_ / "vmlinuz"; }
    std::filesystem::path guestInitrdURL() const { return bundle_ / "initrd.img"; }
    // Where a build is made before its pieces are moved into place.
    std::filesystem::path installWorkURL() const { return bundle_ / "install.partial"; }
    std::filesystem::path savedStateURL() const { return bundle_ / "SavedState.vzvmsave"; }
    std::filesystem::path installCompleteMarkerURL() const { return bundle_ / ".installed"; }
    std::filesystem::path agentConfigURL() const { return helper_ / "agent-config.json"; }
    // The package cache: mmdebstrap copies its var/cache/apt/archives in and
    // out; the total of the last finished build beside it.
    std::filesystem::path packageCacheDir() const { return options_.cacheFolder / "packages"; }
    std::filesystem::path packageArchiveDir() const { return packageCacheDir() / "var/cache/apt/archives"; }
    std::filesystem::path packageRecordURL() const { return options_.cacheFolder / "packages.size"; }

    // ".installed", the disk, the kernel and the initramfs all exist.
    bool isInstalled() const;
    bool hasSavedState() const;

    // The stored configuration, or a new default one, saved; a file that
    // cannot be decoded is first kept as "config.json.damaged".
    IsolatedSeatConfig loadOrCreateConfig();
    void saveConfig(const IsolatedSeatConfig& config);
    // Rewrites "agent-config.json".
    void syncGuestHelperAssets(const IsolatedSeatConfig& config, uint16_t tcpPort, uint32_t vsockPort);

    // The package cache: its packages' total, the total a build needs (the
    // override, else the last finished build's, else the default), complete
    // when a finished build's total is there, an active download when a
    // package was written within 8 s and the total is short.
    IPSWCacheProbe probeIPSWCache(std::optional<int64_t> expectedBytesOverride) const;
    // Notes the cache's total as what a build needs: a build just finished.
    void recordPackageCache();
    // Deletes the cached packages and the record; the bytes freed.
    int64_t clearIPSWCache();
    void removeSavedState();
    void markInstallCompleted(std::optional<std::string> osBuild, std::optional<std::string> osVersion);
    std::expected<void, IsolatedSeatStoreError> resetBundleForFreshInstall();
    // A sparse "Disk.img" of max(sizeGB, 32) GiB, 0600.
    std::expected<void, IsolatedSeatStoreError> createSparseDiskImage(int64_t sizeGB);
    SeatDirectoryShare makeVirtioFSShare(const IsolatedSeatConfig& config);

    static std::string generateRandomToken();
    static std::string randomLocallyAdministeredMACAddress();
    std::map<std::string, std::string> defaultSharedFolderPaths() const;
    static int64_t recommendedCPUCount(const SeatMachineLimits& limits);
    static int64_t recommendedMemoryGB(const SeatMachineLimits& limits);

  private:
    IsolatedSeatConfig defaultConfig() const;

    const Options options_;
    const Clock& clock_;
    const std::filesystem::path bundle_;
    const std::filesystem::path helper_;
};

}  // namespace orvane
