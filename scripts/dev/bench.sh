#!/usr/bin/env bash
# Relay benchmark: installs what is missing, builds Ferrolink in Release and
# the benchmark's C tools, then measures Ferrolink against a minimal C relay
# and socat, each run inside a private network namespace of its own.
# Results: bench/results/latest.md, latest.json and latency_cpu.png.
# Needs root (or unprivileged user namespaces) for the namespaces.
# Not part of the test suite. Extra arguments go to bench/run_bench.py,
# e.g. scripts/dev/bench.sh --quick, or --reps 9.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/lib/install-deps.sh socat python3-matplotlib gcc libc6-dev

ferrolink=()
if [ -f src/CMakeLists.txt ]; then
    if cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROLINK_BUILD_TESTS=OFF >/dev/null \
        && cmake --build build/release --target ferrolink; then
        [ -x build/release/src/ferrolink ] && ferrolink=(--ferrolink build/release/src/ferrolink)
    else
        echo "Ferrolink did not build: benchmarking the reference relay and socat only" >&2
    fi
fi

exec /usr/bin/python3 bench/run_bench.py "${ferrolink[@]}" "$@"
