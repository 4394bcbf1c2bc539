#!/usr/bin/env bash
# Installs the Debian packages Ferrolink needs to build, test and run, and
# any further packages named as arguments (the benchmark's and the
# screenshot's extras). Does nothing when they are all present.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev libgl-dev
    # The answering mode's resampler.
    libsoxr-dev
    libgtest-dev libgmock-dev
    python3 python3-numpy iproute2 util-linux
    # Packaging and its checks: the package's library dependencies (dpkg-dev,
    # file), the capability (libcap2-bin), the validators of the menu entry,
    # the software-centre entry, the manual page and the systemd unit
    # (systemd-analyze).
    dpkg-dev file libcap2-bin desktop-file-utils appstream man-db systemd
    # libFuzzer targets (scripts/dev/fuzz.sh): clang and its runtime libraries.
    clang libclang-rt-dev
    xvfb x11-apps imagemagick fonts-dejavu-core
    # Stand-ins for the windows' fonts: Arial-metric sans, handwritten script.
    fonts-liberation2 fonts-dancingscript
)

packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
