#!/usr/bin/env bash
# Installs what is missing, builds Ferrolink twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both;
# builds the Qt-free core and the stream's thread a third time with
# ThreadSanitizer and runs their tests; then runs each libFuzzer target for a
# short while (scripts/dev/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/lib/install-deps.sh
export QT_QPA_PLATFORM=offscreen

run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
    cmake --build "$dir"
    ctest --test-dir "$dir" --output-on-failure --timeout 300
}

echo "== plain build =="
run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build =="
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DFERROLINK_SANITIZE=ON
echo "== thread sanitizer build (Qt-free parts) =="
TSAN_OPTIONS=halt_on_error=1 \
    run_suite build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROLINK_SANITIZE_THREAD=ON -DFERROLINK_QT=OFF
echo "== fuzz targets =="
scripts/dev/fuzz.sh 25
