#!/usr/bin/env bash
# Runs gr-osmosdr's SDR-IP source (scripts/dev/osmosdr_capture.py) against
# `ferrolink --answer` and the simulated radio (tools/hiqsdr-sim) with one
# carrier TONE Hz above the capture's 7.1 MHz centre, in a
# private network namespace where 192.168.2.196 is on the loopback device.
#
# Usage: [FERROLINK=path/to/ferrolink] [TONE=12000] scripts/dev/osmosdr-look.sh [rate ...]
#        (default rates 48000 192000 250000); one capture per rate.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/namespace.sh

if [ "${1:-}" = "--inside" ]; then
    binary=$2
    shift 2
    radio_address_on_loopback
    log=$(mktemp)
    trap 'rm -f "$log"' EXIT
    for rate in "$@"; do
        echo "== requested $rate samples/s"
        /usr/bin/python3 tools/hiqsdr-sim --carrier "$((7100000 + ${TONE:-12000})):-18" --seconds 30 \
            >"$log" 2>&1 &
        radio=$!
        wait_for_listening "$log"
        QT_QPA_PLATFORM=offscreen "$binary" --answer >/dev/null 2>&1 &
        bridge=$!
        sleep 1.5
        timeout 30 /usr/bin/python3 scripts/dev/osmosdr_capture.py --rate "$rate" 2>&1 | grep -v '^Using avx' || true
        kill "$bridge" "$radio" 2>/dev/null || true
        wait "$bridge" "$radio" 2>/dev/null || true
    done
    exit
fi

scripts/lib/install-deps.sh gr-osmosdr gnuradio python3-numpy iproute2 util-linux
if [ -n "${FERROLINK:-}" ]; then
    binary=$(realpath "$FERROLINK")
else
    build=${BUILD_DIR:-build/release}
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROLINK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target ferrolink >/dev/null
    binary=$(realpath "$build/src/ferrolink")
fi
[ $# -gt 0 ] || set -- 48000 192000 250000
reenter_in_namespace "$PWD/scripts/dev/osmosdr-look.sh" "$binary" "$@"
