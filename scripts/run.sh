#!/usr/bin/env bash
# Installs what is missing, builds Ferrolink (Release) and starts it.
# Ferrolink talks to the radio at 192.168.2.196 at once and listens on TCP
# port 50, which needs root or the CAP_NET_BIND_SERVICE capability.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/lib/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROLINK_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target ferrolink
exec build/release/src/ferrolink "$@"
