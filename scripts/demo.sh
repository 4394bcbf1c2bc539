#!/usr/bin/env bash
# Ferrolink without a radio: the whole chain on this machine, for about 12 s.
#
# Installs what is missing and builds Ferrolink, then makes a private network
# namespace in which 192.168.2.196 is a local address, and runs there:
#   - tools/hiqsdr-sim, the simulated radio, with carriers at 14,074,000 and
#     7,074,000 Hz among others ("radio  |" lines);
#   - Ferrolink, on this display when there is one, offscreen otherwise;
#   - tools/sdrip-probe, the client, which tunes to 14,060,000 Hz (carrier
#     expected at +14,000 Hz), retunes to 7,070,000 Hz after 6 s (expected at
#     +4,000 Hz) and prints a summary ("client |" lines).
# Nothing is sent outside the namespace. On exit, also on Ctrl-C, every
# process it started is ended by its PID; the namespace goes with the last of
# them, which the script checks. Needs root: runs itself again under sudo.
#
#     scripts/demo.sh [PROBE OPTIONS]
#
# Options are handed on to the probe, e.g. --plot docs/demo-spectrum.png
# (paths are taken from the top of the source tree) or --json. With --answer
# Ferrolink runs in its answering mode and the probe is a strict SDR-IP
# client of it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/lib/namespace.sh

PROBE_ARGS=(--tune 14060000 --tune 7070000 --tune-delay 6 --seconds 12
            --expect-carrier 14074000 --expect-carrier 7074000)

if [ "${1:-}" = "--inside" ]; then
    # -- inside the namespace: $2 is the scratch directory -------------------------
    scratch=$2
    shift 2
    programs=()    # simulator and Ferrolink, in the order they are ended
    prefixers=()   # the two sed processes that label the output lines
    cleanup() {
        trap - EXIT INT TERM
        # Ferrolink first, so that its "ss" still reaches the simulator.
        for pid in "${programs[@]}"; do
            kill -TERM "$pid" 2>/dev/null || true
            for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -KILL "$pid" 2>/dev/null || true
        done
        # With their writers gone the prefixers read end of file and exit.
        if [ -n "${sim_out:-}" ]; then exec {sim_out}>&-; fi
        if [ -n "${probe_out:-}" ]; then exec {probe_out}>&-; fi
        for pid in "${prefixers[@]}"; do
            for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -KILL "$pid" 2>/dev/null || true
        done
        wait 2>/dev/null || true
    }
    trap cleanup EXIT
    trap 'cleanup; exit 130' INT TERM

    radio_address_on_loopback
    readlink /proc/self/ns/net > "$scratch/netns"

    # Labelled output; the prefixers ignore SIGINT so that the last lines still
    # show after Ctrl-C. The simulator's lines also go to a log for the checks below.
    exec {sim_out}> >(trap '' INT; exec sed -u -e "w $scratch/sim.log" -e 's/^/radio  | /')
    prefixers+=($!)
    exec {probe_out}> >(trap '' INT; exec sed -u 's/^/client | /')
    prefixers+=($!)
    echo "${prefixers[*]}" >> "$scratch/pids"

    tools/hiqsdr-sim >&$sim_out 2>&1 &
    sim=$!
    programs=("$sim")
    echo "$sim" >> "$scratch/pids"
    wait_for_listening "$scratch/sim.log" "$sim"

    mode=()
    for arg in "$@"; do [ "$arg" = "--answer" ] && mode=(--answer); done
    start_ferrolink() {
        XDG_RUNTIME_DIR="$scratch/runtime" build/release/src/ferrolink "${mode[@]}" \
            >> "$scratch/ferrolink.log" 2>&1 &
        ferrolink=$!
        programs=("$ferrolink" "$sim")
        echo "$ferrolink" >> "$scratch/pids"
    }
    mkdir -m 700 "$scratch/runtime"
    if [ -n "${DISPLAY:-}" ]; then
        echo "demo: Ferrolink on display $DISPLAY"
        start_ferrolink
        # A display that cannot be reached ends Ferrolink before it sends "rr".
        for _ in $(seq 50); do
            grep -q '"rr"' "$scratch/sim.log" && break
            kill -0 "$ferrolink" 2>/dev/null || break
            sleep 0.1
        done
        if ! kill -0 "$ferrolink" 2>/dev/null; then
            echo "demo: display $DISPLAY not reachable from here; Ferrolink runs offscreen"
            export QT_QPA_PLATFORM=offscreen
            start_ferrolink
        fi
    else
        echo "demo: no display; Ferrolink runs offscreen"
        export QT_QPA_PLATFORM=offscreen
        start_ferrolink
    fi

    set +e
    tools/sdrip-probe "${PROBE_ARGS[@]}" "$@" >&$probe_out 2>&1
    status=$?
    set -e
    cleanup
    exit "$status"
fi

# -- outside: install, build, then run the part above in a fresh namespace ---------
if [ "$(id -u)" -ne 0 ]; then
    export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
    exec sudo --preserve-env=DISPLAY,XAUTHORITY "$root/scripts/demo.sh" "$@"
fi

scripts/lib/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROLINK_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target ferrolink

scratch=$(mktemp -d /tmp/ferrolink-demo.XXXXXX)
# A Ctrl-C reaches every process of the demo at once; this shell goes on to the
# check below once the namespace's shell has cleaned up.
trap : INT
set +e
reenter_in_namespace "$root/scripts/demo.sh" "$scratch" "$@"
status=$?
set -e

# Every process of the namespace was started by the demo: none may be left.
namespace=$(cat "$scratch/netns" 2>/dev/null || true)
left=()
for _ in $(seq 20); do   # the last ones may still be exiting: up to 2 s
    left=()
    [ -n "$namespace" ] || break
    for link in /proc/[0-9]*/ns/net; do
        [ "$(readlink "$link" 2>/dev/null)" = "$namespace" ] || continue
        pid=${link#/proc/}; pid=${pid%%/*}
        left+=("$pid")
    done
    [ ${#left[@]} -eq 0 ] && break
    sleep 0.1
done
started=$(tr '\n' ' ' < "$scratch/pids" 2>/dev/null || true)
if [ ${#left[@]} -eq 0 ]; then
    echo "demo: processes ${started% } ended; namespace $namespace gone"
else
    echo "demo: still running in $namespace: ${left[*]}; ending them" >&2
    for pid in "${left[@]}"; do
        if grep -qw "$pid" "$scratch/pids"; then kill -KILL "$pid" 2>/dev/null || true; fi
    done
    status=1
fi
rm -rf "$scratch"
exit "$status"
