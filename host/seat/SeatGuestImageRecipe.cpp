#include "host/seat/SeatGuestImageRecipe.h"

#include <fmt/format.h>

namespace orvane {

namespace {

constexpr std::string_view unitFolder = "/etc/systemd/system";
constexpr std::string_view systemUnits = "/lib/systemd/system";

// Every 9p share the machine offers is mounted under its tag. The tags are
// the share names, so the agent finds its configuration where its default
// path says.
constexpr std::string_view mountSharesScript = R"(#!/bin/sh
set -u
root="/Volumes/My Shared Files"
modprobe -q 9pnet_virtio 2>/dev/null || true
modprobe -q 9p 2>/dev/null || true
for tagfile in /sys/bus/virtio/drivers/9pnet_virtio/*/mount_tag; do
    [ -r "$tagfile" ] || continue
    tag=$(tr -d '\000' < "$tagfile")
    case "$tag" in ""|*/*|.|..) continue ;; esac
    mkdir -p "$root/$tag"
    mountpoint -q "$root/$tag" ||
        mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 "$tag" "$root/$tag" || true
done
exit 0
)";

constexpr std::string_view sharesUnit = R"([Unit]
Description=The host's shared folders
After=systemd-udevd.service
Before=orvane-seat-agent.service

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/usr/local/lib/orvane/mount-seat-shares

[Install]
WantedBy=multi-user.target
)";

// Xorg as root on the virtual GPU (modesetting over the kernel's DRM
// driver); local clients connect without a cookie: the machine has no
// other user and no network peer.
constexpr std::string_view displayUnit = R"([Unit]
Description=The seat's X server on the machine's screen

[Service]
ExecStart=/usr/lib/xorg/Xorg :0 -nolisten tcp -noreset -novtswitch vt7
Restart=always
RestartSec=2

[Install]
WantedBy=multi-user.target
)";

constexpr std::string_view desktopUnit = R"([Unit]
Description=The seat's window manager
After=orvane-seat-display.service
BindsTo=orvane-seat-display.service

[Service]
User=seat
Environment=DISPLAY=:0 HOME=/home/seat
ExecStart=/usr/bin/openbox
Restart=always
RestartSec=2

[Install]
WantedBy=multi-user.target
)";

// The agent reconnects by itself; a start before the X server or the shares
// are up ends and is started again.
std::string agentUnit(bool withDesktop) {
    return fmt::format(R"([Unit]
Description=The seat agent, serving the host over the seat bridge
After=orvane-seat-shares.service systemd-networkd.service{}
Wants=orvane-seat-shares.service

[Service]
User=seat
Environment={}HOME=/home/seat
ExecStart={} --seat-agent{}
Restart=always
RestartSec=2

[Install]
WantedBy=multi-user.target
)",
                       withDesktop ? " orvane-seat-display.service" : "", withDesktop ? "DISPLAY=:0 " : "",
                       SeatGuestImageRecipe::agentProgramPath, withDesktop ? " --desktop x11" : "");
}

// A path as mmdebstrap's hook parser splits words (shell-style): quoted.
std::string quoted(const std::filesystem::path& path) {
    std::string text = "'";
    for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

SeatGuestImageRecipe::GuestFile wantedBy(std::string_view target, std::string_view unit, std::string_view folder) {
    return {.path = fmt::format("{}/{}.wants/{}", unitFolder, target, unit),
            .linkTarget = fmt::format("{}/{}", folder, unit)};
}

}  // namespace

std::vector<std::string> SeatGuestImageRecipe::basePackages(bool withDesktop) {
    // e2fsprogs: the root is checked at boot after a forced stop.
    std::vector<std::string> packages{"linux-image-amd64", "initramfs-tools", "systemd-sysv", "udev", "kmod", "mount",
                                      "e2fsprogs"};
    if (withDesktop) {
        for (const char* name : {"xserver-xorg-core", "xserver-xorg-input-libinput", "openbox"}) {
            packages.emplace_back(name);
        }
    }
    return packages;
}

std::vector<SeatGuestImageRecipe::GuestFile> SeatGuestImageRecipe::guestFiles(bool withDesktop) {
    std::vector<GuestFile> files{
        {.path = "/etc/hostname", .content = fmt::format("{}\n", hostName)},
        // The machine's disk and root file system are all the initramfs
        // needs; the default of most modules costs minutes per build.
        {.path = "/etc/initramfs-tools/conf.d/orvane-seat.conf", .content = "MODULES=list\n"},
        {.path = "/usr/share/initramfs-tools/modules.d/orvane-seat", .content = "virtio_pci\nvirtio_blk\next4\n"},
        {.path = "/etc/fstab", .content = "/dev/vda / ext4 rw,errors=remount-ro 0 1\n"},
        {.path = "/etc/systemd/network/20-seat.network", .content = "[Match]\nType=ether\n\n[Network]\nDHCP=ipv4\n"},
        {.path = "/usr/lib/sysusers.d/orvane-seat.conf",
         .content = fmt::format("u {} - \"Orvane seat\" /home/{} /usr/sbin/nologin\n", userName, userName)},
        {.path = "/usr/lib/tmpfiles.d/orvane-seat.conf",
         .content = fmt::format("d /home/{0} 0700 {0} {0} -\n", userName)},
        {.path = "/usr/local/lib/orvane/mount-seat-shares", .content = std::string(mountSharesScript), .mode = 0755},
        {.path = fmt::format("{}/orvane-seat-shares.service", unitFolder), .content = std::string(sharesUnit)},
        {.path = fmt::format("{}/orvane-seat-agent.service", unitFolder), .content = agentUnit(withDesktop)},
        wantedBy("multi-user.target", "systemd-networkd.service", systemUnits),
        wantedBy("sockets.target", "systemd-networkd.socket", systemUnits),
        wantedBy("multi-user.target", "orvane-seat-shares.service", unitFolder),
        wantedBy("multi-user.target", "orvane-seat-agent.service", unitFolder),
    };
    if (withDesktop) {
        files.push_back(
            {.path = fmt::format("{}/orvane-seat-display.service", unitFolder), .content = std::string(displayUnit)});
        files.push_back(
            {.path = fmt::format("{}/orvane-seat-desktop.service", unitFolder), .content = std::string(desktopUnit)});
        files.push_back(wantedBy("multi-user.target", "orvane-seat-display.service", unitFolder));
        files.push_back(wantedBy("multi-user.target", "orvane-seat-desktop.service", unitFolder));
    }
    return files;
}

std::vector<std::string> SeatGuestImageRecipe::mmdebstrapArguments(const Request& request) {
    auto packages = basePackages(request.withDesktop);
    packages.insert(packages.end(), request.runtimePackages.begin(), request.runtimePackages.end());
    std::string include = "--include=";
    for (size_t at = 0; at < packages.size(); ++at) include += (at ? "," : "") + packages[at];

    const auto archives = request.packageCache / "var/cache/apt/archives";
    std::vector<std::string> arguments{
        "mmdebstrap",
        "--variant=apt",
        "--format=ext2",
        // The downloaded packages stay in the chroot's cache until they are
        // copied back out.
        "--skip=essential/unlink",
        "--aptopt=APT::Install-Recommends \"false\"",
        include,
        fmt::format("--setup-hook=copy-in {} /", quoted(request.packageCache / "var")),
        // After the essential packages, before the kernel: its initramfs is
        // made with our module list.
        fmt::format("--essential-hook=copy-in {} {} /", quoted(request.stagingFolder / "etc"),
                    quoted(request.stagingFolder / "usr")),
        fmt::format("--customize-hook=sync-out /var/cache/apt/archives {}", quoted(archives)),
        fmt::format("--customize-hook=copy-out /boot {}", quoted(request.bootOutput)),
        request.suite,
        request.image.string(),
    };
    arguments.insert(arguments.end(), request.mirrors.begin(), request.mirrors.end());
    return arguments;
}

}  // namespace orvane
