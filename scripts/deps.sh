#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, only those
# that are missing, so a warm machine pays nothing. Sourced by the other scripts.
set -euo pipefail

ORVANE_PACKAGES=(
  build-essential cmake ninja-build pkg-config git python3 ccache mold
  # The layout of .clang-format as version 14 reads it: the format test
  # (scripts/check-format) refuses any other major version.
  clang-format-14
  libssl-dev libfmt-dev nlohmann-json3-dev libasio-dev
  libcurl4-openssl-dev libqrencode-dev libpng-dev libicu-dev libavahi-client-dev
  # The USB daemon's messages are property lists.
  libplist-dev
  # The USB watcher's test runs Debian's own USB multiplexing daemon in a
  # private mount and network namespace it makes.
  usbmuxd
  libavcodec-dev libavutil-dev libswscale-dev libx264-dev libx265-dev ffmpeg
  python3-numpy
  libgtest-dev libgmock-dev libbenchmark-dev
  # The service-advertising test runs its own Avahi daemon on its own D-Bus
  # inside a network namespace it makes.
  avahi-daemon avahi-utils dbus-daemon iproute2
  # PulseAudio: the client library for the real audio hardware; the server,
  # pactl and Pillow for the tests that run a private server and read PNGs.
  libpulse-dev pulseaudio pulseaudio-utils python3-pil
  # The STUN tests probe a real server: coturn in STUN-only mode on loopback.
  coturn
  # Independent Python clients for our cryptography: the reachability tests
  # (sealing, punch packets), the bridge's reference companion
  # (tests/core/bridge) and the session tests, which open the host's sealed control frames with a second,
  # independent ChaCha20-Poly1305: HKDF, P-256 and ChaCha20-Poly1305 for
  # Python; they keep to what Debian's 38.0.4 offers.
  python3-cryptography
  # The seat installer script runs under zsh in the guest; its test checks
  # the text with zsh -n.
  zsh
  # The host program hears logind's sleep and wake over sd-bus; its tests read
  # the pairing QR image back (zbarimg) and the record inside the link (jq).
  libsystemd-dev zbar-tools jq
  # The dashboard: its local web server (cpp-httplib); its browser tests run
  # headless Chromium through Selenium, with CJK fonts for the page's texts.
  libcpp-httplib-dev chromium chromium-driver python3-selenium fonts-noto-cjk
  # Still images: JPEG with scaled decoding (TurboJPEG), its Exif orientation,
  # TIFF, HEIF and SVG app icons; heif-enc writes the HEIF test files and
  # shared-mime-info is the MIME type database read by extension.
  libturbojpeg0-dev libexif-dev libtiff-dev libheif-dev librsvg2-dev libheif-examples shared-mime-info
  # The notification test holds dbus-send's exit back (strace) so that the bus
  # can still vouch for the sender of its signal.
  strace
  # The X11 desktop (orvane-host --desktop x11): XCB and its extensions
  # (shared-memory capture, damage, cursor and selection owner changes, XTest
  # input, RandR monitors, EWMH and ICCCM properties, key symbols, XInput 2
  # raw events). Its tests run a private Xvfb with openbox, xterm and xclock
  # (a client without a desktop entry) as clients, and check us against
  # xwininfo, wmctrl, xdotool and xclip.
  libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev libxcb-xtest0-dev libxcb-randr0-dev
  libxcb-ewmh-dev libxcb-icccm4-dev libxcb-keysyms1-dev libxcb-xinput-dev
  xvfb openbox xterm x11-apps x11-utils wmctrl xdotool xclip
  # xrandr: the X11 screen-change test makes the server report a RandR change.
  x11-xserver-utils
)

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
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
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
