# Helpers for the scripts that run Ferrolink and its peers in a private
# network namespace: scripts/demo.sh and, in scripts/dev/, the look and
# screenshot scripts. Sourced, not run.
#
#   reenter_in_namespace SCRIPT ARGS...
#       runs `bash SCRIPT --inside ARGS...` in a new network namespace (in a
#       user namespace too when not root) and returns its status.
#   radio_address_on_loopback
#       inside: brings up lo and puts the radio's address on it.
#   end_started_pids
#       ends every PID in the array `pids`, newest first: SIGTERM, up to 5 s,
#       then SIGKILL. Meant for `trap end_started_pids EXIT`.
#   wait_for_listening LOG [PID]
#       waits up to 5 s for tools/hiqsdr-sim, writing to LOG, to listen:
#       Ferrolink sends "rr" only once, at start. With PID (the simulator's),
#       gives up at once when that process has ended.
#   start_xvfb WIDTHxHEIGHT DIR [Xvfb options...]
#       starts Xvfb on a free display (its PID goes into `pids`, its log into
#       DIR/xvfb.log) and exports DISPLAY; fails when no display comes up.

reenter_in_namespace() {
    local script=$1
    shift
    local userns=()
    [ "$(id -u)" -eq 0 ] || userns=(--user --map-root-user)
    unshare "${userns[@]}" --net -- bash "$script" --inside "$@"
}

radio_address_on_loopback() {
    ip link set lo up
    ip addr add 192.168.2.196/32 dev lo
}

end_started_pids() {
    local i pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || true
        timeout 5 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -9 "$pid" 2>/dev/null || true
    done
}

wait_for_listening() {
    local _
    for _ in $(seq 50); do
        grep -q listening "$1" 2>/dev/null && return 0
        [ -z "${2:-}" ] || kill -0 "$2" 2>/dev/null || break
        sleep 0.1
    done
    echo "the simulator did not start:" >&2
    cat "$1" >&2
    return 1
}

start_xvfb() {
    local size=$1 dir=$2
    shift 2
    # Xvfb picks a free display number and writes it to fd 3.
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp "$@" 3>"$dir/display" 2>"$dir/xvfb.log" &
    pids+=($!)
    local _
    for _ in $(seq 50); do
        [ -s "$dir/display" ] && break
        sleep 0.1
    done
    [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; return 1; }
    export DISPLAY=":$(head -n1 "$dir/display")"
}
