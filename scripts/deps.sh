#!/usr/bin/env bash
# The Debian packages the project builds, runs and tests with, and their
# installation: only those that are missing, so a warm machine pays nothing.
# Sourced by the other scripts.
set -euo pipefail

# What building and running the host needs: the toolchain and the -dev
# packages of the libraries it links (they bring the libraries themselves).
ORVANE_RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache mold
  libssl-dev libfmt-dev nlohmann-json3-dev libasio-dev
  libcurl4-openssl-dev libqrencode-dev libpng-dev libicu-dev libavahi-client-dev
  # The USB daemon's messages are property lists.
  libplist-dev
  libavcodec-dev libavutil-dev libswscale-dev libx264-dev libx265-dev
  # PulseAudio's client library for the real audio hardware; logind's sleep
  # and wake and the session bus over sd-bus.
  libpulse-dev libsystemd-dev
  # The dashboard's local web server.
  libcpp-httplib-dev
  # Still images: JPEG with scaled decoding (TurboJPEG), its Exif orientation,
  # TIFF, HEIF and SVG app icons; shared-mime-info is the MIME type database
  # read by extension.
  libturbojpeg0-dev libexif-dev libtiff-dev libheif-dev librsvg2-dev shared-mime-info
  # The X11 desktop (orvane-host --desktop x11): XCB and its extensions
  # (shared-memory capture, damage, cursor and selection owner changes, XTest
  # input, RandR monitors, EWMH and ICCCM properties, key symbols, XInput 2
  # raw events).
  libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev libxcb-xtest0-dev libxcb-randr0-dev
  libxcb-ewmh-dev libxcb-icccm4-dev libxcb-keysyms1-dev libxcb-xinput-dev
  # The isolated seat's guest machine runs under QEMU.
  qemu-system-x86
  # The isolated seat's Debian guest is built by mmdebstrap into an ext2 image
  # (genext2fs), which e2fsprogs grows and gives a journal; without root,
  # mmdebstrap works in a user namespace mapped by newuidmap (uidmap).
  mmdebstrap genext2fs e2fsprogs uidmap
  # The guest machine's screen and input: an RFB client on the Unix socket
  # its VNC server listens on.
  libvncserver-dev
)

# What only the tests, the checks and the benchmarks need, on top.
ORVANE_TEST_PACKAGES=(
  # The layering check and the Python clients and checkers of the tests.
  python3
  # The layout of .clang-format as version 14 reads it: the format test
  # (scripts/check-format) refuses any other major version.
  clang-format-14
  libgtest-dev libgmock-dev libbenchmark-dev
  # The USB watcher's test runs Debian's own USB multiplexing daemon in a
  # private mount and network namespace it makes.
  usbmuxd
  ffmpeg python3-numpy
  # The service-advertising test runs its own Avahi daemon on its own D-Bus
  # inside a network namespace it makes.
  avahi-daemon avahi-utils dbus-daemon iproute2
  # A private PulseAudio server and pactl, and Pillow to read PNGs.
  pulseaudio pulseaudio-utils python3-pil
  # The STUN tests probe a real server: coturn in STUN-only mode on loopback.
  coturn
  # Independent Python clients for our cryptography: the reachability tests
  # (sealing, punch packets), the bridge's reference companion
  # (tests/core/bridge) and the session tests, which open the host's sealed
  # control frames with a second, independent ChaCha20-Poly1305: HKDF, P-256
  # and ChaCha20-Poly1305 for Python; they keep to what Debian's 38.0.4 offers.
  python3-cryptography
  # The host program's tests read the pairing QR image back (zbarimg) and the
  # record inside the link (jq).
  zbar-tools jq
  # The dashboard's browser tests run headless Chromium through Selenium,
  # with CJK fonts for the page's texts.
  chromium chromium-driver python3-selenium fonts-noto-cjk
  # heif-enc writes the HEIF test files.
  libheif-examples
  # The notification test holds dbus-send's exit back (strace) so that the bus
  # can still vouch for the sender of its signal.
  strace
  # The X11 tests run a private Xvfb with openbox, xterm and xclock (a
  # client without a desktop entry) as clients, and check us against
  # xwininfo, wmctrl, xdotool and xclip; xrandr makes the server report a
  # RandR change.
  xvfb openbox xterm x11-apps x11-utils wmctrl xdotool xclip x11-xserver-utils
  # Virtual displays need a framebuffer RandR can grow, which Xvfb's is not:
  # those tests run Xorg with the dummy video driver.
  xserver-xorg-core xserver-xorg-video-dummy
  # The accessibility tests read a small GTK 3 app of ours in Python on a
  # private session's accessibility bus (at-spi2-core's bus launcher and
  # registry).
  at-spi2-core python3-gi gir1.2-gtk-3.0
  # The seat's test guest: an initramfs of busybox-static (whose cpio also
  # packs it) around Debian's kernel, which apt-get download fetches.
  busybox-static
  # The RFB source and its input are tested against an X server that serves
  # its screen over RFB on a Unix socket, and against a guest machine with
  # no disk whose firmware draws the screen.
  tigervnc-standalone-server
)

# Everything: what the scripts that build the tests, benchmarks or fuzz
# targets install.
ORVANE_PACKAGES=("${ORVANE_RUN_PACKAGES[@]}" "${ORVANE_TEST_PACKAGES[@]}")

# Where the package manager's own output goes; each step prints one line
# that names it.
ORVANE_SETUP_LOG="${ORVANE_SETUP_LOG:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/setup.log}"

# Installs the packages of the list that are missing, and nothing else:
# installed packages are upgraded only where a new package requires it (a
# -dev package pinned to its library's exact version), and those are named
# first, as apt-get's simulation of the install reports them.
orvane_install_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi
  local log="$ORVANE_SETUP_LOG"
  mkdir -p "$(dirname "$log")"
  local sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  echo "Updating the package lists (apt-get's output: $log)"
  if ! $sudo apt-get update >>"$log" 2>&1; then
    echo "apt-get update failed; see $log"
    return 1
  fi
  local upgrades
  upgrades="$(LC_ALL=C apt-get -s install --no-install-recommends "${missing[@]}" 2>>"$log" |
    awk '/^Inst [^ ]+ \[/ { printf "%s%s", sep, $2; sep = " " }')"
  if [[ -n "$upgrades" ]]; then
    echo "Upgrading installed packages that the new ones require: $upgrades"
  fi
  echo "Installing ${#missing[@]} missing packages: ${missing[*]} (apt-get's output: $log)"
  if ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends --no-upgrade \
    "${missing[@]}" >>"$log" 2>&1; then
    echo "apt-get install failed; its last lines, from $log:"
    tail -n 15 "$log"
    return 1
  fi
}

# Parallel jobs for builds and tests: ORVANE_JOBS, else every CPU this process
# may run on (taskset and CI containers included).
orvane_jobs() {
  if [[ -n "${ORVANE_JOBS:-}" ]]; then
    echo "$ORVANE_JOBS"
  else
    nproc 2>/dev/null || echo 2
  fi
}

# ccache as the compiler launcher, for builds that are cheap to repeat: fills
# ORVANE_CCACHE_ARGS with the CMake arguments and exports the settings. The
# cache is keyed on paths relative to the clone (CCACHE_BASEDIR) and not on the
# build folder (CCACHE_NOHASHDIR: the debug information holds no absolute path,
# see -ffile-prefix-map in cmake/Orvane.cmake), so a fresh clone anywhere on
# the machine reuses what another clone compiled. CCACHE_DIR chooses the cache
# (default ~/.cache/ccache); CCACHE_DISABLE=1 turns it off.
orvane_use_ccache() {
  local root="$1"
  ORVANE_CCACHE_ARGS=()
  if ! command -v ccache >/dev/null; then
    return 0
  fi
  if [[ -z "${CCACHE_BASEDIR:-}" || "$root/" != "${CCACHE_BASEDIR%/}/"* ]]; then
    export CCACHE_BASEDIR="$root"
  fi
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
  ORVANE_CCACHE_ARGS=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}
