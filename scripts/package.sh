#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, makes a Release build
# in build/package and runs `cpack -G DEB` there. The package lands in
# build/package/ferrolink_VERSION_ARCH.deb; install it with
#     sudo apt-get install ./build/package/ferrolink_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/lib/install-deps.sh
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROLINK_BUILD_TESTS=OFF >/dev/null
cmake --build build/package
cd build/package
cpack -G DEB
