#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/seat/SeatGuestInstaller.h"

namespace orvane::testing {

// Stand-ins for the tools an installation runs, written into `folder`: an
// mmdebstrap that checks what it was handed, announces its steps and leaves
// an image, two kernels in the copied-out /boot and a package in the cache;
// e2fsck, resize2fs and tune2fs that log their arguments (e2fsck ends with
// 1, "corrected"); an ldd and a dpkg-query that name one library and its
// package. The host's apt sources and release live beside them.
struct FakeInstallTools {
    enum class Builder { succeeds, fails, hangs };

    FakeInstallTools(const std::filesystem::path& folder, Builder builder)
        : root(folder), log(folder / "tools.log"), grandchildPid(folder / "grandchild.pid") {
        std::filesystem::create_directories(folder / "apt");
        write(folder / "apt/sources.list", "deb http://m.example/debian bookworm main\n", 0644);
        write(folder / "os-release", "VERSION_CODENAME=bookworm\n", 0644);
        write(folder / "agent", "agent program\n", 0644);
        const std::string logLine = "echo \"$(basename \"$0\") $*\" >> '" + log.string() + "'\n";
        write(folder / "e2fsck", "#!/bin/sh\n" + logLine + "exit 1\n", 0755);
        write(folder / "resize2fs", "#!/bin/sh\n" + logLine + "exit 0\n", 0755);
        write(folder / "tune2fs", "#!/bin/sh\n" + logLine + "exit 0\n", 0755);
        write(folder / "ldd", "#!/bin/sh\nprintf '\\tlibfake.so.1 => /opt/fake/libfake.so.1 (0x1)\\n'\n", 0755);
        write(folder / "dpkg-query", "#!/bin/sh\necho 'libfake1:amd64: /opt/fake/libfake.so.1'\nexit 1\n", 0755);
        write(folder / "mmdebstrap", builderScript(builder), 0755);
    }

    SeatGuestInstaller::Options options(Runtime& runtime) const {
        return {.runtime = runtime,
                .agentProgram = root / "agent",
                .aptFolder = root / "apt",
                .osRelease = root / "os-release",
                .programs = {.mmdebstrap = (root / "mmdebstrap").string(),
                             .e2fsck = (root / "e2fsck").string(),
                             .resize2fs = (root / "resize2fs").string(),
                             .tune2fs = (root / "tune2fs").string(),
                             .ldd = (root / "ldd").string(),
                             .dpkgQuery = (root / "dpkg-query").string()},
                .withDesktop = false,
                .killGrace = std::chrono::seconds(5)};
    }

    std::string loggedCalls() const {
        std::ifstream stream(log);
        return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path root;
    std::filesystem::path log;
    std::filesystem::path grandchildPid;

  private:
    static void write(const std::filesystem::path& file, const std::string& text, mode_t mode) {
        std::ofstream(file, std::ios::trunc) << text;
        std::filesystem::permissions(file, std::filesystem::perms(mode));
    }

    std::string builderScript(Builder builder) const {
        std::string script = R"(#!/usr/bin/env python3
import os, shlex, subprocess, sys
args = sys.argv[1:]
plain = [a for a in args if not a.startswith("--")]
suite, image = plain[0], plain[1]
hooks = [shlex.split(a.split("=", 1)[1]) for a in args if a.startswith("--customize-hook=")]
staged = [shlex.split(a.split("=", 1)[1])[1] for a in args if a.startswith("--essential-hook=copy-in")][0]
agent = os.path.join(os.path.dirname(staged), "usr/local/bin/orvane-host")
if not os.access(agent, os.X_OK) or not os.path.isdir(os.environ.get("TMPDIR", "")):
    print("E: agent not staged or no TMPDIR", flush=True)
    sys.exit(5)
if "--include=linux-image-amd64,initramfs-tools,systemd-sysv,udev,kmod,mount,e2fsprogs,libfake1" not in args:
    print("E: packages " + " ".join(args), flush=True)
    sys.exit(6)
print("I: running apt-get update...", flush=True)
print("I: downloading packages with apt...", flush=True)
)";
        switch (builder) {
            case Builder::fails: return script + "print('E: no mirror answered', flush=True)\nsys.exit(1)\n";
            case Builder::hangs:
                return script + "child = subprocess.Popen(['sleep', '60'])\nopen('" + grandchildPid.string() +
                       "', 'w').write(str(child.pid))\nchild.wait()\n";
            case Builder::succeeds: break;
        }
        return script + R"(print("I: installing remaining packages inside the chroot...", flush=True)
boot = [h[-1] for h in hooks if h[0] == "copy-out"][0]
os.makedirs(os.path.join(boot, "boot"))
for name in ["vmlinuz-6.1.0-8-amd64", "vmlinuz-6.1.0-9-amd64", "initrd.img-6.1.0-9-amd64", "initrd.img-6.1.0-8-amd64"]:
    open(os.path.join(boot, "boot", name), "w").write(name)
archives = [h[-1] for h in hooks if h[0] == "sync-out"][0]
open(os.path.join(archives, "linux-image_1_amd64.deb"), "wb").write(b"\0" * 3000)
open(image, "wb").write(b"\0" * 65536)
print("I: approximating disk usage...", flush=True)
)";
    }
};

}  // namespace orvane::testing
