#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the benchmarks need.
# Quick when everything is already there: only missing packages are fetched.
set -euo pipefail

PKGS=(
  g++ cmake ninja-build make pkg-config
  libboost1.81-dev libssl-dev nlohmann-json3-dev libcpp-jwt-dev uuid-dev libcrypt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ccache mold jq openssl curl procps iproute2 ethtool gssdp-tools python3-gi gir1.2-gssdp-1.6
  clang-14 libclang-rt-14-dev libaudit-dev
  libcli11-dev scdoc dpkg-dev fakeroot debootstrap systemd-container man-db python3-yaml
  prometheus python3-prometheus-client
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  xvfb xauth openbox x11-utils xdotool weston dbus dbus-x11 chromium nodejs
  gnome-keyring libsecret-tools
  ansible-core net-tools pylint pycodestyle yamllint python3-voluptuous
)
# npm comes with some node builds; Debian's package only where no npm is there yet.
if ! command -v npm >/dev/null 2>&1; then PKGS+=(npm); fi
if [ "${ORVANES_WITH_BENCH:-0}" = 1 ]; then PKGS+=(wrk nginx-light valgrind linux-perf); fi

# The API description's lint and answer check (packaging/): npm packages from the lockfile.
packaging_npm() {
  local dir
  dir=$(dirname "$0")/../packaging
  if [ -f "$dir/package-lock.json" ] && [ ! -d "$dir/node_modules/ajv" ] && command -v npm >/dev/null 2>&1; then
    # No install banners (one package would leave a marker file in the temporary folder).
    (cd "$dir" && ADBLOCK=1 DISABLE_OPENCOLLECTIVE=1 npm ci --no-audit --no-fund >/dev/null) ||
      echo "npm ci in packaging/ failed: the API answer check of the e2e tests is skipped" >&2
  fi
  return 0
}

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && { packaging_npm; exit 0; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
packaging_npm
