#!/usr/bin/env bash
# Takes a screenshot of Ferrolink's two windows and writes docs/screenshot.png.
#
# Ferrolink runs under a virtual X server (Xvfb) with a small window manager
# (openbox), so the main window has its real frame and title bar. It sends
# to the radio at 192.168.2.196 the moment it starts, so everything runs in
# a private network namespace where that address is on the loopback device
# and nothing leaves the machine. In there a stand-in radio streams to it
# and a stand-in client asks for a frequency, so both displays show a value.
# The script presses Info with xdotool, drags the Info window off the main
# window by its background and takes the picture.
#
# Usage: [BUILD_DIR=build/screenshot] scripts/dev/screenshot.sh [output.png]
#        (default docs/screenshot.png)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/namespace.sh

inside() {
    local binary=$1 out=$2
    work=$(mktemp -d)
    pids=()
    cleanup() {
        # Ferrolink first (SIGTERM closes its window as the user would),
        # then the window manager and the X server.
        end_started_pids
        rm -rf "$work"
    }
    trap cleanup EXIT

    radio_address_on_loopback
    start_xvfb 1280x800 "$work" -dpi 96
    export QT_QPA_PLATFORM=xcb

    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    timeout 10 sh -c 'until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; do sleep 0.1; done' || true
    # A plain desktop colour that sets off both edges of the frames.
    xsetroot -solid '#3a6e8f'

    # A stand-in radio: waits for "rr" on the data port, then streams
    # datagrams at about the 100 kHz rate for a few seconds, so the rate
    # display has something to count. Both stand-ins take their bytes from
    # the wire module in tools/.
    PYTHONPATH="$PWD/tools" /usr/bin/python3 - >"$work/radio.log" 2>&1 <<'PY' &
import socket, time
from ferrolink_wire import RADIO_DATA_PORT, RADIO_DATAGRAM_SIZE, RADIO_HOST, RADIO_PAIRS, START
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((RADIO_HOST, RADIO_DATA_PORT))
s.settimeout(20)
data, bridge = s.recvfrom(64)
assert data == START, data
datagram = bytearray(RADIO_DATAGRAM_SIZE)
per_second = 100_000 / RADIO_PAIRS
start = time.monotonic()
sent = 0
while time.monotonic() - start < 8:
    due = int((time.monotonic() - start) * per_second)
    while sent < due:
        datagram[0] = sent & 0xFF  # numbered as the radio numbers them
        s.sendto(datagram, bridge)
        sent += 1
    time.sleep(0.002)
PY
    pids+=($!)
    sleep 0.3

    "$binary" >"$work/ferrolink.log" 2>&1 &
    pids+=($!)

    local main info
    main=$(timeout 20 xdotool search --sync --onlyvisible --name '^Ferrolink$' | head -n1)
    # A stand-in client asks for 14.074 MHz on the control port.
    PYTHONPATH="$PWD/tools" /usr/bin/python3 - >"$work/client.log" 2>&1 <<'PY' &
import socket, time
from ferrolink_wire import CLIENT_HOST, SDRIP_CONTROL_PORT, frequency_request
c = socket.create_connection((CLIENT_HOST, SDRIP_CONTROL_PORT), timeout=10)
c.sendall(frequency_request(14_074_000))
time.sleep(8)
PY
    pids+=($!)
    # Let the queued close of the Info window and two rate ticks pass.
    sleep 2.2

    xdotool mousemove --window "$main" 37 80 click 1
    info=$(timeout 10 xdotool search --sync --onlyvisible --name '^Info$' | head -n1)
    sleep 0.3

    # Drag the Info window by its background (left of the Close button),
    # so it no longer covers the main window.
    local x y
    eval "$(xdotool getwindowgeometry --shell "$info" | grep -E '^(X|Y)=')"
    x=$X y=$Y
    xdotool mousemove $((x + 20)) $((y + 240)) mousedown 1
    for step in 1 2 3 4 5 6 7 8; do
        xdotool mousemove $((x + 20 + step * 41)) $((y + 240))
        sleep 0.05
    done
    xdotool mouseup 1
    xdotool mousemove 5 5
    sleep 0.5

    # Both windows with a margin around them.
    xwd -root -silent >"$work/screen.xwd"
    /usr/bin/convert "$work/screen.xwd" -crop 680x310+380+115 +repage "$out"
    echo "wrote $out"

    # What the window manager made of the main window: the client area
    # plus the frame extents it reports give the outer geometry.
    local extents left right top bottom
    extents=$(xprop -id "$main" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
    IFS=, read -r left right top bottom <<<"${extents:-0,0,0,0}"
    local cx cy cw ch
    read -r cx cy cw ch < <(xwininfo -id "$main" | awk '
        /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}')
    echo "main window: client ${cw}x${ch} at $cx,$cy, frame $left,$right,$top,$bottom (left,right,top,bottom)," \
        "outer $((cw + left + right))x$((ch + top + bottom)) at $((cx - left)),$((cy - top))"
    cat "$work/ferrolink.log" >&2
}

if [ "${1:-}" = "--inside" ]; then
    shift
    inside "$@"
    exit
fi

out=${1:-docs/screenshot.png}
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

scripts/lib/install-deps.sh xvfb x11-apps x11-utils x11-xserver-utils imagemagick xdotool openbox iproute2 util-linux

build=${BUILD_DIR:-build/screenshot}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target ferrolink >/dev/null

mkdir -p "$(dirname "$out")"
reenter_in_namespace "$PWD/scripts/dev/screenshot.sh" "$build/src/ferrolink" "$out"
