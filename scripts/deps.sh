#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, only those
# that are missing, so a warm machine pays nothing. Sourced by the other scripts.
set -euo pipefail

ORVANE_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev libfmt-dev nlohmann-json3-dev libasio-dev
  libcurl4-openssl-dev libqrencode-dev libpng-dev libicu-dev
  libavcodec-dev libavutil-dev libswscale-dev libx264-dev libx265-dev ffmpeg
  libgtest-dev libgmock-dev libbenchmark-dev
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

orvane_jobs() {
  nproc 2>/dev/null || echo 2
}
