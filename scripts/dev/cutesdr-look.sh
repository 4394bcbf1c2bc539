#!/usr/bin/env bash
# Runs CuteSDR (Debian's cutesdr) against `ferrolink --answer` and the
# simulated radio (tools/hiqsdr-sim) with one carrier TONE Hz above CuteSDR's
# default 15 MHz, presses CuteSDR's Run
# button and takes screenshots. Everything runs under a virtual X server in
# a private network namespace where 192.168.2.196 is on the loopback device:
# neither Ferrolink nor CuteSDR (which broadcasts a discovery request at
# start) can send anything off the machine.
#
# Usage: [BUILD_DIR=build/release | FERROLINK=path/to/ferrolink] [TONE=5000]
#        scripts/dev/cutesdr-look.sh [out-dir]
#        (default build/cutesdr-look); writes started.png (before Run),
#        running.png (8 s after Run) and later.png (18 s after Run), and
#        the logs of all three programs.
#
# CuteSDR is given 127.0.0.1 port 50000 in a fresh settings file and its
# audio goes to ALSA's null device. It sometimes aborts right at start
# ("pure virtual method called", before it connects); it is then started
# again, up to ten times. Its Run button is clicked at a fixed place of its
# default window layout on a 1400x1000 screen.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/namespace.sh

inside() {
    local binary=$1 out=$2
    pids=()
    trap end_started_pids EXIT
    radio_address_on_loopback

    local home="$out/home"
    rm -rf "$home"
    mkdir -p "$home/.config/MoeTronix" "$home/run"
    chmod 700 "$home/run"
    export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run"
    printf '[Common]\nIPAdr=2130706433\nPort=50000\n' >"$home/.config/MoeTronix/CuteSdr.conf"
    printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$home/.asoundrc"

    start_xvfb 1400x1000 "$out"
    openbox --sm-disable >"$out/openbox.log" 2>&1 &
    pids+=($!)

    /usr/bin/python3 tools/hiqsdr-sim --carrier "$((15000000 + ${TONE:-5000})):-18" --seconds 90 \
        >"$out/radio.log" 2>&1 &
    pids+=($!)
    wait_for_listening "$out/radio.log"
    QT_QPA_PLATFORM=xcb "$binary" --answer >"$out/ferrolink.log" 2>&1 &
    pids+=($!)
    sleep 1.5

    local cutesdr=""
    for attempt in $(seq 10); do
        CuteSdr >"$out/cutesdr.log" 2>&1 &
        cutesdr=$!
        sleep 3
        kill -0 "$cutesdr" 2>/dev/null && break
        echo "CuteSDR ended at start (attempt $attempt): $(tail -n1 "$out/cutesdr.log")"
    done
    pids+=("$cutesdr")
    sleep 4
    import -window root "$out/started.png"
    xdotool mousemove 795 748 click 1
    sleep 8
    import -window root "$out/running.png"
    sleep 10
    import -window root "$out/later.png"
    echo "wrote $out/started.png, running.png, later.png"
}

if [ "${1:-}" = "--inside" ]; then
    shift
    inside "$@"
    exit
fi

out=${1:-build/cutesdr-look}
mkdir -p "$out"
out=$(cd "$out" && pwd)

scripts/lib/install-deps.sh cutesdr libqt5multimedia5-plugins python3-numpy xvfb imagemagick xdotool openbox iproute2 util-linux

if [ -n "${FERROLINK:-}" ]; then
    binary=$(realpath "$FERROLINK")
else
    build=${BUILD_DIR:-build/release}
    case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROLINK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target ferrolink >/dev/null
    binary="$build/src/ferrolink"
fi

reenter_in_namespace "$PWD/scripts/dev/cutesdr-look.sh" "$binary" "$out"
