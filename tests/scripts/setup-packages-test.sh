#!/usr/bin/env bash
# scripts/run and scripts/test against stand-ins for the package manager and
# the build: what each asks apt-get to install, what it says on the terminal,
# and where apt-get's own output goes. Nothing is installed or built.
set -euo pipefail
root="$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/../..}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The stand-ins: every package missing; apt-get records its calls, chatters
# like the real one, and its simulation reports one installed library that
# the new -dev package needs upgraded; the build and the host do nothing.
fakes="$work/bin"
mkdir -p "$fakes" "$work/run/host/app" "$work/test"
cat >"$fakes/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
exit 1
FAKE
cat >"$fakes/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$APT_CALLS"
if [[ " $* " == *" -s "* ]]; then
  echo "Inst libsystemd0 [252.19-1~deb12u1] (252.22-1~deb12u1 Debian:12.7/stable [amd64])"
  echo "Inst libsystemd-dev (252.22-1~deb12u1 Debian:12.7/stable [amd64])"
  exit 0
fi
echo "Reading package lists... Done"
echo "Get:1 http://deb.debian.org/debian bookworm/main amd64 progress-noise [1 kB]"
FAKE
cat >"$fakes/sudo" <<'FAKE'
#!/usr/bin/env bash
exec "$@"
FAKE
for tool in cmake ctest; do printf '#!/usr/bin/env bash\nexit 0\n' >"$fakes/$tool"; done
printf '#!/usr/bin/env bash\necho host-started\n' >"$work/run/host/app/orvane-host"
chmod +x "$fakes"/* "$work/run/host/app/orvane-host"

source "$root/scripts/deps.sh"
run_packages=("${ORVANE_RUN_PACKAGES[@]}")
test_packages=("${ORVANE_TEST_PACKAGES[@]}")

# Runs one script with the stand-ins; its terminal output lands in $work/out.
run_script() {
  local script="$1"
  : >"$work/calls"
  rm -f "$work/setup.log"
  PATH="$fakes:/usr/bin:/bin" APT_CALLS="$work/calls" ORVANE_SETUP_LOG="$work/setup.log" \
    ORVANE_RUN_BUILD_DIR="$work/run" ORVANE_TEST_BUILD_DIR="$work/test" \
    "$root/scripts/$script" >"$work/out" 2>&1 || fail "scripts/$script exited with $?: $(cat "$work/out")"
}

# The packages of the one `apt-get install` call (options left out), one a
# line in $work/asked.
installed() {
  grep -E '^install ' "$work/calls" | tr ' ' '\n' | grep -v -E '^(install|-.*)$' >"$work/asked" || true
}
asks() { grep -qx -- "$1" "$work/asked"; }

run_script run
installed
for package in "${test_packages[@]}"; do
  if asks "$package"; then fail "scripts/run installs the test-only $package"; fi
done
[[ "$(sort "$work/asked")" == "$(printf '%s\n' "${run_packages[@]}" | sort)" ]] ||
  fail "scripts/run does not install exactly the run-time list: $(cat "$work/asked")"
grep -q -- "--no-upgrade" "$work/calls" || fail "the install may upgrade what is installed"
grep -q "host-started" "$work/out" || fail "scripts/run did not start the host"
grep -qx "Upgrading installed packages that the new ones require: libsystemd0" "$work/out" ||
  fail "the required upgrade is not named: $(cat "$work/out")"
grep -q "progress-noise" "$work/out" && fail "apt-get's progress reached the terminal"
grep -q "progress-noise" "$work/setup.log" || fail "apt-get's output is not in the log"
grep -q "Installing ${#run_packages[@]} missing packages: .* (apt-get's output: $work/setup.log)" "$work/out" ||
  fail "the install step does not name its log: $(cat "$work/out")"

run_script test
installed
for package in "${run_packages[@]}" "${test_packages[@]}"; do
  asks "$package" || fail "scripts/test does not install $package"
done

if ((failures > 0)); then exit 1; fi
echo "scripts/run installs ${#run_packages[@]} packages, scripts/test $(wc -l <"$work/asked")"
