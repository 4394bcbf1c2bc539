#!/usr/bin/python3
"""Relay benchmark: Ferrolink against a minimal C relay and socat.

Every measurement run (one relay, one rate, one stream) happens in a private
network namespace made for it: loopback up, 192.168.2.196/32 on lo, the fake
radio on 192.168.2.196:48247, the fake client on 127.0.0.1:50 and the relay
under test between them. Nothing leaves the namespace.

Per relay and repetition it finds the highest rate with zero loss over the
stream (doubling, then bisection), and measures the CPU time per datagram of
the whole relay process at 800 and 4,000 datagrams/s, one-way latency at
4,000/s and the peak resident memory. Ferrolink runs in its default mode
and in its answering mode, optionally a second build of it as "before", and
each again with many idle control connections ("+idle", fixed rates only).
It prints a Markdown table of medians and ranges and one of ratios (to the
reference, mode to mode, after to before, idle to none), and writes them, a
JSON file with every run and a plot to bench/results/.

CPU time is the process's on-CPU time, summed over its threads from
/proc/PID/task/*/schedstat (nanoseconds; kernel work done on the process's
behalf, such as loopback delivery, included). utime+stime from /proc/PID/stat
is recorded beside it as a cross-check; its 10 ms ticks are too coarse for a
two-second run at 800/s.

To keep other work on the machine from deciding the figures: every process
of a run runs at nice -10, the radio under SCHED_FIFO; a run during which
other work took more than 15% of the CPUs is repeated after a calm spell;
the runs at fixed rates put the relay alone on one CPU, radio and client on
another.

With --sharing it measures several clients on one radio instead: rows of
1, 4, 8 and 16 fake clients, each running its own channel of the radio's
960 kHz toward its own UDP port, next to the reference relay at 4,000
datagrams/s, then one long run of the 4-channel row; the table goes to
bench/results/sharing/.

Usage: bench/run_bench.py [--quick] [--reps N] [--ferrolink PATH] [--ferrolink-before PATH] ...
       bench/run_bench.py --sharing --ferrolink PATH [--reps N] [--duration S] [--long-seconds S]
"""
import argparse
import json
import os
import platform
import re
import resource
import select
import shlex
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from ferrolink_wire import CLIENT_HOST, RADIO_DATA_PORT, RADIO_HOST, SDRIP_DATA_PORT, START  # noqa: E402

TOOLS = ("fake_radio", "fake_client", "ref_relay")
SOCAT_PORT = 40050  # socat's client-side source port, where "rr" is injected
CONTROL_PORT = 50  # Ferrolink's control port in both modes here (--port 50 in the answering mode)
CPU_RATES = (800, 4000)
LATENCY_RATE = 4000
HARNESS_LATE_NS = 200000  # radio's mean lateness beyond which it no longer holds its pace
# Rows "answering@R": the client sets R (0x00B8) before its run request.
# The radio runs at the smallest of its rates at or above R (960 kHz above
# that); where that is R the samples pass through, otherwise Ferrolink
# resamples, and each resampled row is compared with the pass-through at
# the radio rate it is made from.
HIQSDR_RATES = (48000, 96000, 192000, 240000, 384000, 480000, 960000)
RESAMPLE_ROWS = (960000, 800000, 1228800, 240000, 200000, 96000, 50000)
# Output pairs the converter may still hold when the radio stops (soxr holds
# back up to some 530 at these rates, delivering in chunks) plus the packet
# being filled. A datagram lost on the way in shows in the relay's socket
# counter (relay_input_drops) instead.
RESAMPLE_TAIL_PAIRS = 4 * 256
# Rows "sharing-N": N clients on one radio at 960 kHz, each running its own
# channel (a shift from the radio's centre to its frequency, a converter to
# its rate, its own packets) toward its own UDP port (0x00C5). Row N takes
# the first N channels below: (offset from the centre in Hz, rate, bits).
# The first one's frequency is the centre (the radio goes there for a lone
# client); every other band lies within the radio's usable ±0.45 of 960 kHz
# around it (20|offset| + 10 R <= 9 * 960,000), so the radio stays put and
# no channel is silent. Two 800 kHz bands fit together only within 32 kHz
# of each other.
SHARING_CENTRE_HZ = 7100000
SHARING_RADIO_HZ = 960000
SHARING_RATE = 4000  # radio datagrams a second: the radio's own pace at 960 kHz
SHARING_FIRST_PORT = 51000
SHARING_CHANNELS = [
    (0, 800000, 24), (20000, 800000, 16), (-300000, 48000, 24), (250000, 48000, 16),
    (-150000, 250000, 24), (200000, 192000, 16), (-250000, 96000, 24), (300000, 96000, 16),
    (-20000, 800000, 24), (50000, 500000, 16), (-80000, 384000, 24), (120000, 200000, 16),
    (-200000, 125000, 24), (150000, 100000, 16), (-280000, 64000, 24), (280000, 50000, 16),
]
SHARING_ROWS = (1, 4, 8, 16)
assert all(20 * abs(offset) + 10 * hz <= 9 * SHARING_RADIO_HZ for offset, hz, _ in SHARING_CHANNELS)


def radio_rate(hz):
    """The rate the radio runs at for a client's rate hz."""
    return next((r for r in HIQSDR_RATES if r >= hz), HIQSDR_RATES[-1])


def describe_channels(channels):
    """"2 × 800k, 2 × 48k" for a row's channels."""
    counts = {}
    for _, hz, _ in channels:
        counts[hz] = counts.get(hz, 0) + 1
    return ", ".join("%d × %gk" % (n, hz / 1000) if n > 1 else "%gk" % (hz / 1000)
                     for hz, n in sorted(counts.items(), reverse=True))


# ---------------------------------------------------------------- build

def build_tools(out_dir):
    """Compiles the C tools when a binary is missing or older than its source
    or the wire facts they share (bench/wire.h)."""
    os.makedirs(out_dir, exist_ok=True)
    header = os.path.join(ROOT, "bench", "wire.h")
    for tool in TOOLS:
        src = os.path.join(ROOT, "bench", tool + ".c")
        exe = os.path.join(out_dir, tool)
        newest = max(os.path.getmtime(src), os.path.getmtime(header))
        if not os.path.exists(exe) or os.path.getmtime(exe) < newest:
            subprocess.run(["cc", "-O2", "-std=c11", "-Wall", "-Wextra", "-Wpedantic",
                            "-Wconversion", "-Wsign-conversion", "-o", exe, src], check=True)


def relay_setups(tools, builds, answer_bits, idle_clients):
    """The relays by name. builds: suffix -> ferrolink executable ("" for
    the build under test, "-before" for the one it is compared with); each
    gives a default-mode row "ferrolink<suffix>", an answering-mode row
    "answering<suffix>" and, with idle_clients, the same two with that many
    idle control connections ("...+idle")."""
    relays = {
        "reference": {"cmd": [os.path.join(tools, "ref_relay")], "mode": "sdrip"},
        "socat": {"cmd": ["socat", "-b", "65536", "UDP4:%s:%d" % (RADIO_HOST, RADIO_DATA_PORT),
                          "UDP4:%s:%d,sourceport=%d" % (CLIENT_HOST, SDRIP_DATA_PORT, SOCAT_PORT)],
                  "mode": "plain", "kick": [CLIENT_HOST, SOCAT_PORT]},
        # No relay at all: the radio streams straight to the client. Shows
        # what the harness itself can carry (only with --relays direct,...).
        "direct": {"cmd": None, "mode": "plain", "kick": [RADIO_HOST, RADIO_DATA_PORT]},
    }
    for suffix, exe in builds.items():
        if not exe:
            continue
        env = {"QT_QPA_PLATFORM": "offscreen"}
        relays["ferrolink" + suffix] = {"cmd": [os.path.abspath(exe)], "mode": "sdrip", "env": env}
        # The answering mode on the same port, its data port the same number;
        # the client asks for 24-bit (or 16-bit) samples in large packets.
        relays["answering" + suffix] = {"cmd": [os.path.abspath(exe), "--answer", "--port", "50"],
                                        "mode": "answer%d" % answer_bits, "env": env}
    if idle_clients:
        for name in [n for n in relays if n.startswith(("ferrolink", "answering"))]:
            relays[name + "+idle"] = dict(relays[name], idle_clients=idle_clients, base=name)
    if "answering" in relays:
        for hz in RESAMPLE_ROWS:
            relays["answering@%d" % hz] = dict(relays["answering"], sample_rate=hz, radio_rate=radio_rate(hz))
        for n in SHARING_ROWS:
            relays["sharing-%d" % n] = dict(relays["answering"], mode="channels", channels=SHARING_CHANNELS[:n],
                                            radio_rate=SHARING_RADIO_HZ)
    return relays


# ------------------------------------------- one run, inside the namespace

def cpu_ns(pid, field=0):
    """Nanoseconds the process's threads spent on a CPU (field 0 of
    schedstat) or runnable, waiting for one (field 1)."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[field])
        except OSError:
            pass  # a thread that ended between listdir and open
    return total


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def cpu_jiffies():
    """(busy, total) clock ticks of all CPUs so far, from /proc/stat."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    return sum(v) - v[3] - v[4], sum(v)


def udp_counters():
    """This namespace's UDP counters; RcvbufErrors are datagrams dropped
    because a socket's receive queue was full."""
    with open("/proc/net/snmp") as f:
        rows = [line.split()[1:] for line in f if line.startswith("Udp:")]
    return dict(zip(rows[0], map(int, rows[1])))


def relay_input_drops():
    """Datagrams dropped at the full receive queue of the socket connected to
    the radio (the relay's input), from this namespace's /proc/net/udp."""
    # The radio's address and port as the kernel prints them (C402A8C0:BC77).
    radio = "%08X:%04X" % (int.from_bytes(socket.inet_aton(RADIO_HOST), "little"), RADIO_DATA_PORT)
    with open("/proc/net/udp") as f:
        return sum(int(line.split()[-1]) for line in f if line.split()[2:3] == [radio])


def vm_hwm_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def open_sockets(pid):
    """How many sockets the process holds open."""
    count = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            count += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
        except OSError:
            pass  # closed between listdir and readlink
    return count


def open_idle_clients(pid, n, limit=30.0):
    """Opens n TCP connections to the relay's control port, which then stay
    open and silent. Returns them, with how far the relay's open sockets
    grew meanwhile (at least n once it has accepted them all; in the
    answering mode the streaming client's connection may add one)."""
    before = open_sockets(pid)
    conns, end = [], time.monotonic() + limit
    while len(conns) < n and time.monotonic() < end:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(5)
        try:
            s.connect((CLIENT_HOST, CONTROL_PORT))
        except OSError:  # not listening yet
            s.close()
            time.sleep(0.05)
            continue
        conns.append(s)
    while open_sockets(pid) - before < n and time.monotonic() < end:
        time.sleep(0.05)
    return conns, open_sockets(pid) - before


_unread = {}  # per child: bytes read from its stdout past the last line returned


def read_line(proc, timeout):
    """One line from a child's stdout, or None after timeout seconds ("" at
    its end). Reads the descriptor itself: a buffered reader would keep a
    second line that came in the same read as the first, where select no
    longer sees it (a fake client's "running" right behind its "ready")."""
    fd = proc.stdout.fileno()
    data = _unread.pop(proc, b"")
    end = time.monotonic() + timeout
    while b"\n" not in data:
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            _unread[proc] = data
            return None
        chunk = os.read(fd, 4096)
        if not chunk:
            return data.decode().strip()
        data += chunk
    line, _unread[proc] = data.split(b"\n", 1)
    return line.decode().strip()


def parse_kv(line):
    """"word k=v k=v ..." to a dict, numbers as numbers."""
    out = {}
    for k, v in (item.split("=", 1) for item in line.split()[1:]):
        try:
            out[k] = int(v)
        except ValueError:
            try:
                out[k] = float(v)
            except ValueError:
                out[k] = v
    return out


def set_autogroup_nice(nice):
    """Gives this session's scheduling group (the run's, made by setsid) the
    same niceness. Where the kernel groups tasks by session (autogroup),
    groups share a CPU evenly whatever their tasks' niceness, so on a
    machine shared with other sessions a run's nice value alone would not
    hold them off. Without autogroup, or without the right to raise a
    priority, nothing changes."""
    try:
        with open("/proc/self/autogroup", "w") as f:
            f.write(str(nice))
    except OSError:
        pass


def wait_settled(pid, limit=3.0):
    """Waits until the relay's CPU time stops growing (its start-up is over)."""
    time.sleep(0.2)
    end = time.monotonic() + limit
    last = cpu_ns(pid)
    while time.monotonic() < end:
        time.sleep(0.1)
        now = cpu_ns(pid)
        if now == last:
            return
        last = now


def inject_rr(radio, target):
    """Sends "rr" from 127.0.0.1:50 to target: into socat's client-side
    socket, which socat forwards from its radio-side socket, so the radio
    streams to socat; or straight to the radio for the direct run."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((CLIENT_HOST, SDRIP_DATA_PORT))
        for _ in range(100):
            s.sendto(START, tuple(target))
            line = read_line(radio, 0.05)
            if line:
                return line
    return None


def channel_client(tools, count, timeout_ms, radio_hz, index, channel):
    """The fake client of one channel of a sharing row, and the packets it
    is to expect: as many as the radio's pairs make at its rate, less what
    the converter still holds at the end (every channel is resampled, or at
    least shifted, so its packets are counted, not matched)."""
    offset, hz, bits = channel
    pairs = count * 240 * hz // radio_hz - RESAMPLE_TAIL_PAIRS
    packets = pairs // (240 if bits == 24 else 256)
    return [os.path.join(tools, "fake_client"), "--mode", "answer%d" % bits, "--count", str(count),
            "--timeout-ms", str(timeout_ms), "--sample-rate", str(hz),
            "--frequency", str(SHARING_CENTRE_HZ + offset), "--data-port", str(SHARING_FIRST_PORT + index),
            "--packets", str(packets)], packets


def merge_clients(clients):
    """One result line for several clients: counts summed, the first
    sequence number the largest seen (0 when all began at 0), no latency."""
    merged = {"mode": "channels"}
    for key, value in clients[0].items():
        if isinstance(value, (int, float)):
            merged[key] = sum(c[key] for c in clients)
    merged.update(first_seq=max(c["first_seq"] for c in clients), lat_p50_us=-1, lat_p99_us=-1, lat_max_us=-1)
    return merged


# Ferrolink's log lines that say where the radio went and which streams it
# could not serve.
RELAY_EVENT_WORDS = ("radio to ", " silent: ", " back: ", " is refused")
# After the time stamp: a lone client's sets, or the plan's move.
RADIO_SETTING = re.compile(r"^\S+ \S+ (?:tune (\d+) Hz|rate (\d+) samples/s|radio to (\d+) Hz, (\d+) samples/s)")


def sharing_log(log, at_go):
    """What Ferrolink's log says about a sharing run: where the radio was
    set when the stream began (the last tune, rate or move before it), how
    often it moved during the stream (up to the first stop or leaving) and
    how many "silent" lines came before the stream ended."""
    hz = rate = None
    for line in log[:at_go].splitlines():
        m = RADIO_SETTING.match(line)
        if m:
            hz = int(m.group(1) or m.group(3) or hz or 0) or None
            rate = int(m.group(2) or m.group(4) or rate or 0) or None
    during = []
    for line in log[at_go:].splitlines():
        if " gone" in line or "stop stream" in line:
            break
        during.append(line)
    return {"radio_at_go": [hz, rate], "moves_during": sum("radio to " in line for line in during),
            "silent_lines": sum(" silent: " in line for line in log[:at_go].splitlines() + during)}


def run_trial(relay_setup, rate, count, tools, radio_args, placement, logdir, attach=None):
    result = {"rate": rate, "count": count}
    procs = []
    profiler = None

    def start(cmd, role, env=None, log=None):
        err = open(os.path.join(logdir, (log or role) + ".err"), "w")
        cpus = (placement or {}).get(role)
        pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None  # before exec: all threads inherit it
        p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                             text=True, env=dict(os.environ, **(env or {})), preexec_fn=pin)
        procs.append(p)
        return p

    def expect(proc, word, timeout, what):
        line = read_line(proc, timeout)
        if not line or not line.startswith(word):
            raise RuntimeError("%s: expected %r, got %r" % (what, word, line))
        return line

    relay = None
    log_at_go = None
    idle_conns = []
    # Qt wants a private runtime directory; without one it says so on
    # standard error, which the results keep.
    relay_env = dict(relay_setup.get("env") or {}, XDG_RUNTIME_DIR=logdir)
    clients = []
    channels = relay_setup.get("channels")
    try:
        # Clients that start early wait for the later ones' runs.
        timeout_ms = int(1000 * (count / rate + 10 + 2 * len(channels or ())))
        client_cmd = [os.path.join(tools, "fake_client"), "--mode", relay_setup["mode"],
                      "--count", str(count), "--timeout-ms", str(timeout_ms)]
        hz = relay_setup.get("sample_rate")
        if hz:
            client_cmd += ["--sample-rate", str(hz)]
            if hz != relay_setup["radio_rate"]:
                # Resampled: as many packets as the radio's pairs make at hz,
                # less what the converter still holds at the end.
                pairs = count * 240 * hz // relay_setup["radio_rate"] - RESAMPLE_TAIL_PAIRS
                per_packet = 240 if relay_setup["mode"] == "answer24" else 256
                result["expected_packets"] = pairs // per_packet
                client_cmd += ["--packets", str(result["expected_packets"])]
        radio_cmd = [os.path.join(tools, "fake_radio"), "--rate", str(rate), "--count", str(count)] + radio_args
        if channels:
            # The radio and the relay first, then one client after the other,
            # each run answered before the next client connects: the first
            # one's frequency decides where the radio sits.
            radio = start(radio_cmd, "radio")
            expect(radio, "ready", 5, "radio")
            relay = start(relay_setup["cmd"], "relay", relay_env)
            result["expected_packets"] = []
            line = None
            for i, channel in enumerate(channels):
                cmd, packets = channel_client(tools, count, timeout_ms, relay_setup["radio_rate"], i, channel)
                result["expected_packets"].append(packets)
                clients.append(start(cmd, "client", log="client%d" % i))
                expect(clients[-1], "ready", 5, "client %d" % i)
                expect(clients[-1], "running", 15, "client %d's run request" % i)
                if line is None:
                    line = read_line(radio, 10)
        elif relay_setup.get("kick"):
            radio = start(radio_cmd, "radio")
            expect(radio, "ready", 5, "radio")
            if relay_setup["cmd"]:
                relay = start(relay_setup["cmd"], "relay", relay_env)
            line = inject_rr(radio, relay_setup["kick"])
            client = start(client_cmd, "client")
            expect(client, "ready", 5, "client")
            clients.append(client)
        else:
            client = start(client_cmd, "client")
            expect(client, "ready", 5, "client")
            clients.append(client)
            radio = start(radio_cmd, "radio")
            expect(radio, "ready", 5, "radio")
            relay = start(relay_setup["cmd"], "relay", relay_env)
            line = read_line(radio, 10)
        if not line or not line.startswith("rr"):
            raise RuntimeError("radio got no \"rr\" from the relay")
        idle = relay_setup.get("idle_clients", 0)
        if idle:
            idle_conns, result["idle_accepted"] = open_idle_clients(relay.pid, idle)
            if result["idle_accepted"] < idle:
                raise RuntimeError("the relay accepted %d of %d idle control connections"
                                   % (result["idle_accepted"], idle))
        if relay_setup["mode"].startswith("answer"):
            expect(clients[0], "running", 15, "client's run request")
        pid = relay.pid if relay else os.getpid()  # direct: no relay, no relay figures
        # With idle clients the default mode announces itself to all of them
        # ten times, 100 ms apart, after each connect: wait for that to end.
        wait_settled(pid, limit=8.0 if idle else 3.0)
        if attach and relay:
            # A profiler on the relay for the stream; it costs the relay CPU too.
            cmd = [w.format(pid=pid, out=attach["out"]) for w in shlex.split(attach["cmd"])]
            profiler = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=open(attach["out"] + ".err", "w"))
            time.sleep(1.0)
            result["attached"] = cmd
        ns0, ticks0, jiffies0 = cpu_ns(pid), cpu_ticks(pid), cpu_jiffies()
        waited0 = cpu_ns(pid, 1)
        if relay:
            log_at_go = os.path.getsize(os.path.join(logdir, "relay.err"))
        radio.stdin.write("go\n")
        radio.stdin.flush()
        results = [parse_kv(expect(c, "result", timeout_ms / 1000 + 5, "client")) for c in clients]
        result["client"] = results[0] if not channels else merge_clients(results)
        if channels:
            result["clients"] = results
        result["radio"] = parse_kv(expect(radio, "done", 5, "radio"))
        if profiler:
            profiler.send_signal(signal.SIGINT)
            profiler.wait(30)
        if relay and relay.poll() is not None:
            raise RuntimeError("relay exited with %s during the stream" % relay.returncode)
        ns1, ticks1, jiffies1 = cpu_ns(pid), cpu_ticks(pid), cpu_jiffies()
        # Time the relay's threads were ready to run but had no CPU: other
        # work on its CPU holds it back.
        result["relay_waited_ms"] = (cpu_ns(pid, 1) - waited0) / 1e6
        hz = os.sysconf("SC_CLK_TCK")
        # Other work during the stream: all busy CPU time less this run's own.
        ours_s = ((ns1 - ns0) / 1e9 if relay else 0) + (
            result["radio"]["cpu_us"] + result["client"]["cpu_us"]) / 1e6  # all clients' when several
        busy_s = (jiffies1[0] - jiffies0[0]) / hz
        result["background_busy"] = max(0.0, (busy_s - ours_s) / max(1e-9, (jiffies1[1] - jiffies0[1]) / hz))
        result["cpu_us_per_dgram"] = (ns1 - ns0) / 1000 / count
        result["cpu_stat_us_per_dgram"] = (ticks1 - ticks0) * 1e6 / hz / count
        result["vm_hwm_kb"] = vm_hwm_kb(pid)
        result["udp"] = {k: v for k, v in udp_counters().items() if k in ("RcvbufErrors", "InErrors", "SndbufErrors")}
        result["relay_input_drops"] = relay_input_drops() if relay else 0
        if relay is None:
            result.update(cpu_us_per_dgram=None, cpu_stat_us_per_dgram=None, vm_hwm_kb=None)
    except Exception as e:  # reported as a failed run, never hidden
        result["error"] = str(e)
    finally:
        if profiler and profiler.poll() is None:
            profiler.kill()
            profiler.wait()
        for c in idle_conns:
            c.close()
        for p in reversed(procs):  # relay first, so it can send "ss" to a live radio
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(3)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if relay is not None:
            result["relay_exit"] = relay.returncode
            with open(os.path.join(logdir, "relay.err")) as f:
                log = f.read()
            result["relay_stderr"] = log[-2000:]
            result["relay_events"] = [line for line in log.splitlines()
                                      if any(word in line for word in RELAY_EVENT_WORDS)][:40]
            if channels and log_at_go is not None:
                result.update(sharing_log(log, log_at_go))
    return result


# --------------------------------------------- namespace and repetitions

def trial(args, relay_setup, rate, duration, pinned=False, attach=None):
    """One measurement; run again (up to --retries times, after waiting for
    calm) when other work took more than --idle-threshold of the CPUs during
    the stream. The calmest attempt counts; the count of attempts is kept."""
    best = None
    for attempt in range(1 + args.retries):
        if attempt:
            wait_quiet(args)
        res = trial_once(args, relay_setup, rate, duration, pinned, attach)
        res["attempts"] = attempt + 1
        if best is None or res.get("background_busy", 1) < best.get("background_busy", 1):
            best = res
        if "error" in res or res["background_busy"] <= args.idle_threshold:
            break
    best["attempts"] = res["attempts"]
    return best


def placement(args):
    """Fixed CPUs for the runs at fixed rates: the relay alone on the last
    CPU, radio and client on the first. Left to the scheduler, the cost of a
    datagram depends on where the three processes happen to land (cross-CPU
    wake-ups cost more); on a small virtual machine that alone changed it up
    to fourfold between runs."""
    cpus = sorted(os.sched_getaffinity(0))
    if not args.pin or len(cpus) < 2:
        return None
    return {"radio": [cpus[0]], "client": [cpus[0]], "relay": [cpus[-1]]}


def trial_once(args, relay_setup, rate, duration, pinned, attach=None):
    """Runs one measurement in a fresh private network namespace."""
    count = max(1, int(round(rate * duration)))
    payload = json.dumps({"relay_setup": relay_setup, "rate": rate, "count": count, "tools": args.tools,
                          "radio_args": ["--rt", str(args.rt_priority), "--spin-us", str(args.spin_us)],
                          "nice": args.nice, "placement": placement(args) if pinned else None,
                          "attach": attach})
    setup = "ip link set lo up && ip addr add %s/32 dev lo && exec \"$0\" \"$@\"" % RADIO_HOST
    ns = ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    cmd = ns + ["--", "sh", "-c", setup, sys.executable, os.path.abspath(__file__), "--trial", payload]
    load_before = os.getloadavg()[0]  # the machine's 1-minute load average, kept with the run
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=duration + 90)
        res = json.loads(out.strip().splitlines()[-1])
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)  # the group this call started, nothing else
        p.wait()
        res = {"rate": rate, "count": count, "error": "timed out"}
    except (ValueError, IndexError):
        res = {"rate": rate, "count": count, "error": "no result (exit %s)" % p.returncode}
    if "error" not in res and "expected_packets" in res:
        # Resampled packets are counted, not matched, and the count allows
        # for the converter's tail; what the relay's socket dropped is
        # counted here as well.
        res["client"]["lost"] += res["relay_input_drops"]
    res["lossless"] = "error" not in res and res["client"]["lost"] == 0
    # The harness's own limit: the client's socket overflowed (its loss and
    # the sequence gaps it causes are not the relay's), or the radio could
    # not keep its pace (it then sends in bursts).
    res["harness_limited"] = "error" not in res and (
        res["client"]["drops"] > 0 or res["radio"]["late_mean_ns"] > HARNESS_LATE_NS)
    res["checks_failed"] = 0
    if "error" not in res and not res["client"]["drops"]:
        c = res["client"]
        res["checks_failed"] = int(c["bad_frames"] + c["seq_gaps"] + c["dup_errors"] + c["reordered"])
        if relay_setup["mode"] == "sdrip" and c["first_seq"] != 1:
            res["checks_failed"] += 1
        if relay_setup["mode"].startswith(("answer", "channels")) and c["first_seq"] != 0:
            res["checks_failed"] += 1
    res["load"] = [load_before, os.getloadavg()[0]]
    return res


def describe(name, res):
    if "error" in res:
        return "  %-10s %7d/s  ERROR %s %s" % (name, res["rate"], res["error"], res.get("relay_stderr", "")[:200])
    c = res["client"]
    return ("  %-10s %7d/s  lost %-6d cpu %6.1f us  p50 %7.1f us  p99 %8.1f us  checks %s  (other work %2.0f%%%s)"
            % (name, res["rate"], c["lost"], res["cpu_us_per_dgram"] or 0, c["lat_p50_us"], c["lat_p99_us"],
               ("not judged, harness at its limit" if res["harness_limited"] else
                "ok" if res["checks_failed"] == 0 else "FAILED %d" % res["checks_failed"]),
               100 * res["background_busy"], ", %d tries" % res["attempts"] if res["attempts"] > 1 else ""))


def search(args, name, relay_setup, runs):
    """Highest zero-loss rate: double from args.start_rate, then bisect.
    A run at the harness's own limit counts as a failure, like a loss. Returns
    the rate and whether the failure just above it was the harness's (the
    rate is then a lower bound)."""
    last_fail_harness = False

    def probe(rate):
        nonlocal last_fail_harness
        res = trial(args, relay_setup, rate, args.duration)
        res.update(relay=name, kind="search")
        runs.append(res)
        print(describe(name, res), flush=True)
        ok = res["lossless"] and not res["harness_limited"]
        if not ok:
            last_fail_harness = res["harness_limited"]
        return ok

    good, bad = 0, None
    rate = args.start_rate
    while rate <= args.max_rate:
        if not probe(rate):
            bad = rate
            break
        good, rate = rate, rate * 2
    if bad is None:
        return good, True  # never failed up to --max-rate
    while good > 0 and (bad - good) / good > args.precision:
        mid = int(round((good + bad) / 2))
        if probe(mid):
            good = mid
        else:
            bad = mid
    return good, last_fail_harness


def cpu_busy(interval=0.5):
    """Fraction of all CPUs busy over interval seconds (from /proc/stat)."""
    def sample():
        with open("/proc/stat") as f:
            v = [int(x) for x in f.readline().split()[1:]]
        return sum(v), v[3] + v[4]  # total, idle + iowait
    t0, i0 = sample()
    time.sleep(interval)
    t1, i1 = sample()
    return 1 - (i1 - i0) / max(1, t1 - t0)


def wait_quiet(args):
    """Waits (bounded) until other work leaves the CPUs mostly idle; returns
    the busy fraction last seen, which goes into the results."""
    end = time.monotonic() + args.wait_idle
    busy = cpu_busy()
    while busy > args.idle_threshold and time.monotonic() < end:
        print("  machine %.0f%% busy with other work; waiting" % (100 * busy), flush=True)
        time.sleep(5)
        busy = cpu_busy()
    return busy


def summarise(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values)}


FIGURES = [  # key, label, short label (ratio table), unit scale, decimals
    ("max_rate", "Zero-loss rate (datagrams/s)", "Zero-loss rate", 1, 0),
    ("cpu_800", "CPU per datagram at 800/s (µs)", "CPU 800/s", 1, 1),
    ("cpu_4000", "CPU per datagram at 4,000/s (µs)", "CPU 4,000/s", 1, 1),
    ("p50_4000", "Latency p50 at 4,000/s (µs)", "p50 4,000/s", 1, 1),
    ("p99_4000", "Latency p99 at 4,000/s (µs)", "p99 4,000/s", 1, 0),
    ("hwm", "Peak resident memory (MiB)", "Peak RSS", 1 / 1024, 1),
]


def ratio_pairs(names, relays):
    """The ratios the table gives, as (relay, base): every relay over the
    reference, ferrolink over socat, the answering mode over the default
    mode, each build over the one before it, and each +idle row over the same
    relay without idle clients."""
    pairs = []

    def add(mine, base):
        if mine in names and base in names and (mine, base) not in pairs:
            pairs.append((mine, base))

    for n in names:
        if n != "reference" and not relays[n].get("base"):
            add(n, "reference")
    add("ferrolink", "socat")
    for suffix in ("", "-before"):
        add("answering" + suffix, "ferrolink" + suffix)
    for mode in ("ferrolink", "answering"):
        add(mode, mode + "-before")
    for n in names:
        if relays[n].get("base"):
            add(n, relays[n]["base"])
    for n in names:
        hz = relays[n].get("sample_rate")
        if hz and hz != relays[n]["radio_rate"]:
            add(n, "answering@%d" % relays[n]["radio_rate"])
    return pairs


def per_rep_figures(name, max_rate, limited, runs):
    fixed = {r["rate"]: r for r in runs if r["kind"] == "fixed" and "error" not in r}
    mem = [r["vm_hwm_kb"] for r in runs if r.get("vm_hwm_kb")]
    lat = fixed.get(LATENCY_RATE)
    return {
        "max_rate": max_rate,
        "cpu_800": fixed[800]["cpu_us_per_dgram"] if 800 in fixed else None,
        "cpu_4000": fixed[4000]["cpu_us_per_dgram"] if 4000 in fixed else None,
        # The answering mode's client takes no latency (-1).
        "p50_4000": lat["client"]["lat_p50_us"] if lat and lat["client"]["lat_p50_us"] >= 0 else None,
        "p99_4000": lat["client"]["lat_p99_us"] if lat and lat["client"]["lat_p99_us"] >= 0 else None,
        "hwm": max(mem) if mem else None,
        "max_rate_is_lower_bound": limited,
    }


def fmt(s, scale, decimals):
    if s is None:
        return "n/a"
    f = "%%.%df" % decimals
    med, lo, hi = (f % (s[k] * scale) for k in ("median", "min", "max"))
    return med if s["n"] == 1 else "%s [%s–%s]" % (med, lo, hi)


def markdown(meta, names, summary, ratios, checks):
    lines = ["# Relay benchmark", "",
             "%s; %d CPU(s), %s; kernel %s; %d repetition(s), %.0f s streams; "
             "median [min–max] over repetitions." % (
                 meta["date"], meta["cpus"], meta["cpu_model"], meta["kernel"], meta["reps"], meta["duration"]),
             "Runs at 800 and 4,000/s: %s; searches: CPUs left to the scheduler." % (
                 "relay alone on CPU %d, radio and client on CPU %d" % (
                     meta["fixed_rate_placement"]["relay"][0], meta["fixed_rate_placement"]["radio"][0])
                 if meta["fixed_rate_placement"] else "CPUs left to the scheduler"),
             "Other work on the machine during the streams: median %.0f%%, at most %.0f%% of the CPUs; "
             "%d of %d runs were repeated because of it." % (
                 100 * meta["stream_background"]["median"], 100 * meta["stream_background"]["max"],
                 meta["repeated_runs"], meta["runs"]),
             ""]
    if any(n.startswith("answering") for n in names):
        lines += ["answering rows: the client asks for %d-bit samples in large packets%s." % (
            meta["answer_bits"], " (one packet per radio datagram, so loss and latency are taken as in the "
            "default mode)" if meta["answer_bits"] == 24 else " (no latency: the re-packed samples lose the "
            "radio's time stamps)"), ""]
    if any("@" in n for n in names):
        lines += ["answering@R rows: the client sets the sample rate R before its run request; the radio runs at "
                  "the smallest of its rates at or above R (960,000 above that). Where that is R the samples "
                  "pass through; otherwise Ferrolink resamples, and the packets, no longer one per radio "
                  "datagram, are counted rather than matched (no latency). CPU per datagram is per radio "
                  "datagram in every row.", ""]
    idle = [n for n in names if checks[n]["idle_clients"]]
    if idle:
        lines += ["+idle rows: the same relay with %d idle TCP connections to its control port, opened before "
                  "the stream and left silent; runs at 800 and 4,000/s only (no search). Fewest the relay was "
                  "seen to accept: %s." % (meta["idle_clients"], ", ".join(
                      "%s %s" % (n, checks[n]["idle_accepted_min"]) for n in idle)), ""]
    head = ["Figure"] + names
    lines += ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for key, label, _, scale, dec in FIGURES:
        row = [label] + [("≥ " if key == "max_rate" and 2 * checks[n]["rate_lower_bound"] >= meta["reps"] else "") +
                         fmt(summary[n][key], scale, dec) for n in names]
        lines.append("| " + " | ".join(row) + " |")
    lines.append("| " + " | ".join(["Lost at 800 and 4,000/s (all runs)"] +
                                   [str(checks[n]["lost_fixed"]) for n in names]) + " |")
    lines.append("| " + " | ".join(["Framing/sequence/doubling faults"] + [
        ("n/a (plain)" if checks[n]["mode"] == "plain" else str(checks[n]["faults"])) for n in names]) + " |")
    lines.append("| " + " | ".join(["Failed runs"] + [str(checks[n]["errors"]) for n in names]) + " |")
    if ratios:
        head = ["Ratio"] + [short for _, _, short, _, _ in FIGURES]
        lines += ["", "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for (mine, base), figures in ratios.items():
            lines.append("| " + " | ".join(["%s / %s" % (mine, base)] +
                                           [fmt(figures.get(key), 1, 2) for key, *_ in FIGURES]) + " |")
        lines += ["", "Ratios are taken within each repetition (the runs at fixed rates follow each other relay "
                  "by relay), then their median [min–max]. Below 1: the first relay needs less (for the "
                  "zero-loss rate: holds less)."]
    lines.append("")
    bounded = ["%s in %d of %d" % (n, checks[n]["rate_lower_bound"], meta["reps"]) for n in names
               if checks[n]["rate_lower_bound"]]
    if bounded:
        lines += ["The search ended at the harness's own limit (the fake radio could not hold its pace, or the "
                  "fake client fell behind) rather than at a loss of the relay (%s repetitions): there the relay "
                  "may hold more. ≥ marks a median that is therefore a lower bound." % ", ".join(bounded), ""]
    return "\n".join(lines)


def plot(runs, names, path):
    """CPU per datagram and latency against rate. Lines: medians of the
    search runs (CPUs left to the scheduler) at the rates most repetitions
    reached without loss; dots: every such run; crosses: runs with loss;
    diamonds: the runs at fixed rates on fixed CPUs, the table's figures."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib missing: no plot", file=sys.stderr)
        return False
    fig, (ax_cpu, ax_lat) = plt.subplots(1, 2, figsize=(11, 4.4))
    reps = 1 + max((r.get("rep", 0) for r in runs), default=0)
    for i, name in enumerate(names):
        colour = "C%d" % i
        mine = [r for r in runs if r["relay"] == name and "error" not in r]
        if not mine:
            continue
        ok = [r for r in mine if r["lossless"] and r["kind"] == "search"]
        fixed = [r for r in mine if r["lossless"] and r["kind"] == "fixed"]
        by_rate = {}
        for r in ok:
            by_rate.setdefault(r["rate"], []).append(r)
        rates = sorted(k for k, v in by_rate.items() if 2 * len(v) > reps)
        if mine[0]["cpu_us_per_dgram"] is not None:
            ax_cpu.scatter([r["rate"] for r in ok], [r["cpu_us_per_dgram"] for r in ok], s=8, color=colour, alpha=0.35)
            lossy = [r for r in mine if not r["lossless"]]
            ax_cpu.scatter([r["rate"] for r in lossy], [r["cpu_us_per_dgram"] for r in lossy], s=14,
                           marker="x", color=colour, alpha=0.5)
            ax_cpu.scatter([r["rate"] for r in fixed], [r["cpu_us_per_dgram"] for r in fixed], s=22,
                           marker="D", facecolors="none", edgecolors=colour)
            ax_cpu.plot(rates, [statistics.median(r["cpu_us_per_dgram"] for r in by_rate[k]) for k in rates],
                        color=colour, label=name)
        for key, style in (("lat_p50_us", "-"), ("lat_p99_us", "--")):
            ax_lat.plot(rates, [statistics.median(r["client"][key] for r in by_rate[k]) for k in rates],
                        style, color=colour, label="%s %s" % (name, key[4:7]))
        fixed = [r for r in fixed if r["client"]["lat_p50_us"] >= 0]
        ax_lat.scatter([r["rate"] for r in fixed], [r["client"]["lat_p50_us"] for r in fixed], s=22,
                       marker="D", facecolors="none", edgecolors=colour)
    ax_cpu.set(xscale="log", xlabel="datagrams/s", ylabel="CPU µs per datagram",
               title="Relay CPU per datagram\n(x: runs with loss; ◇: fixed-rate runs, fixed CPUs)")
    ax_cpu.set_ylim(bottom=0)
    ax_lat.set(xscale="log", yscale="log", xlabel="datagrams/s", ylabel="one-way latency, µs",
               title="Latency p50 (solid) and p99 (dashed), lossless runs\n(◇: p50 of fixed-rate runs)")
    if ax_cpu.get_legend_handles_labels()[0]:
        ax_cpu.legend()
    ax_lat.legend(fontsize=7)
    for ax in (ax_cpu, ax_lat):
        ax.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    return True

# ------------------------------------------------ several clients at once

def sharing_figures(res):
    """One sharing run's figures (None where the run failed)."""
    if "error" in res:
        return None
    clients = res.get("clients", [res["client"]])
    expected = res.get("expected_packets") or []
    if not isinstance(expected, list):
        expected = [expected]
    short = sum(max(0, want - (c["packets"] - c["bad_frames"])) for c, want in zip(clients, expected))
    radio = res.get("radio_at_go")
    return {
        "cpu_us": res["cpu_us_per_dgram"],
        "core_pct": res["cpu_us_per_dgram"] * res["rate"] / 1e4,
        "lost": res["client"]["lost"],  # summed over the channels, the radio socket's drops added
        "worst": max(c["lost"] for c in clients),  # the channel that lacks most, in radio datagrams
        "radio_drops": res["relay_input_drops"],
        "client_drops": sum(c["drops"] for c in clients),
        "short": short,
        "hwm_kb": res["vm_hwm_kb"],
        "waited_ms": res.get("relay_waited_ms"),
        "silent": res.get("silent_lines", 0),
        "refused": sum(" is refused" in line for line in res.get("relay_events", [])),
        "moves": res.get("moves_during", 0),
        "radio": "%g kHz, %d/s" % (radio[0] / 1000, radio[1]) if radio and all(radio) else None,
        "faults": res["checks_failed"],
    }


def describe_sharing(name, res):
    f = sharing_figures(res)
    if f is None:
        return describe(name, res)
    return ("  %-11s cpu %6.1f us/datagram (%4.1f%% of a core)  worst channel lost %d  drops radio %d client %d  "
            "short %d  "
            "RSS %.1f MiB  radio %s  moves %d  silent %d  faults %d  (waited %.0f ms for a CPU; other work %2.0f%%, "
            "load %.1f%s)"
            % (name, f["cpu_us"], f["core_pct"], f["worst"], f["radio_drops"], f["client_drops"], f["short"],
               f["hwm_kb"] / 1024, f["radio"] or "-", f["moves"], f["silent"], f["faults"], f["waited_ms"] or 0,
               100 * res["background_busy"],
               res["load"][0], ", %d tries" % res["attempts"] if res["attempts"] > 1 else ""))


def sharing_markdown(meta, names, relays, runs, summary, long_run):
    def rng(values, decimals):
        values = [v for v in values if v is not None]
        if not values:
            return "n/a"
        f = "%%.%df" % decimals
        med = f % statistics.median(values)
        return med if len(values) == 1 else "%s [%s–%s]" % (med, f % min(values), f % max(values))

    loads = [r["load"][0] for r in runs if "load" in r]
    lines = ["# Several clients at once", "",
             "%s; %d CPU(s), %s; kernel %s; %d repetition(s), %.0f s streams at %d radio datagrams/s (240 pairs "
             "each: the radio's pace at 960 kHz); median [min–max] over repetitions." % (
                 meta["date"], meta["cpus"], meta["cpu_model"], meta["kernel"], meta["reps"], meta["duration"],
                 SHARING_RATE),
             "Ferrolink alone on CPU %s, the radio and every client on CPU %s. Other work on the machine during "
             "the streams: median %.0f%%, at most %.0f%% of the CPUs; 1-minute load average at the runs' start "
             "%.1f–%.1f." % (meta["placement"]["relay"][0] if meta["placement"] else "any",
                              meta["placement"]["radio"][0] if meta["placement"] else "any",
                              100 * meta["background"]["median"], 100 * meta["background"]["max"],
                              min(loads, default=0), max(loads, default=0)),
             "",
             "Each sharing-N row is `ferrolink --answer --port 50` with N fake clients, started one after the "
             "other, each setting its rate (0x00B8) and frequency (0x0020) and naming its own UDP port (0x00C5) "
             "before its run; the first sits at %d Hz, where the radio goes, and the others are placed so that "
             "the radio stays there at 960 kHz with none silent. From Ferrolink's log: where the radio was set "
             "when the stream began, how often it moved during the stream, and its \"silent\" lines. Every "
             "channel is shifted and resampled, so its packets are counted against what the radio's pairs make "
             "at its rate (less 1,024 pairs for the converter's tail): Packets short, over all channels; the "
             "worst channel's loss is in radio datagrams (its missing packets' pairs at the radio's rate, or "
             "the reference's missing indices). Drops and packets short are summed over the repetitions. "
             "Waited for a CPU: how long the relay's threads were ready to run but held back during the stream "
             "(schedstat), a measure of the other work on its CPU. `reference` is the C relay (one packet per "
             "datagram, default mode) in the same repetitions; the ratios are taken within each repetition."
             % SHARING_CENTRE_HZ,
             ""]
    head = ["Row", "Channels", "CPU per radio datagram (µs)", "% of one core", "/ sharing-1", "/ reference",
            "Waited for a CPU (ms)", "Radio socket drops", "Client socket drops", "Packets short",
            "Worst channel's loss",
            "Peak RSS (MiB)", "Radio at the start", "Moves", "Silent", "Faults", "Failed"]
    lines += ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for n in names:
        rs = summary[n]
        figs = rs["figures"]
        channels = relays[n].get("channels")
        lines.append("| " + " | ".join([
            n, describe_channels(channels) if channels else "one stream, relayed",
            rng([f["cpu_us"] for f in figs], 1), rng([f["core_pct"] for f in figs], 1),
            rng(rs["per_sharing_1"], 2), rng(rs["per_reference"], 2), rng([f["waited_ms"] for f in figs], 0),
            str(sum(f["radio_drops"] for f in figs)), str(sum(f["client_drops"] for f in figs)),
            str(sum(f["short"] for f in figs)), str(max((f["worst"] for f in figs), default=0)),
            "%.1f" % (max(f["hwm_kb"] for f in figs) / 1024) if figs else "n/a",
            "; ".join(sorted({f["radio"] for f in figs if f["radio"]})) or "-",
            str(sum(f["moves"] for f in figs)), str(sum(f["silent"] for f in figs)),
            str(sum(f["faults"] for f in figs)), str(rs["errors"])]) + " |")
    lines += ["", "Channels (offset from %d Hz, rate, bits; data port from %d on, in this order; row N takes the "
              "first N):" % (SHARING_CENTRE_HZ, SHARING_FIRST_PORT), "",
              ", ".join("%+d kHz %gk/%d" % (o // 1000, hz / 1000, b) for o, hz, b in SHARING_CHANNELS), ""]
    if long_run is not None:
        f = sharing_figures(long_run)
        if f is None:
            lines += ["Long run of sharing-4 (%.0f s): failed: %s" % (meta["long_seconds"], long_run["error"]), ""]
        else:
            lines += ["Long run of sharing-4, %.0f s (%d radio datagrams): %.1f µs a datagram, %.1f%% of one core; "
                      "radio socket drops %d, client socket drops %d, packets short %d (worst channel %d radio "
                      "datagrams); peak RSS %.1f MiB; radio %s, %d moves; %d silent; %d faults; other work %.0f%% of "
                      "the CPUs, load %.1f." % (
                          meta["long_seconds"], long_run["count"], f["cpu_us"], f["core_pct"], f["radio_drops"],
                          f["client_drops"], f["short"], f["worst"], f["hwm_kb"] / 1024, f["radio"] or "-",
                          f["moves"], f["silent"], f["faults"], 100 * long_run["background_busy"],
                          long_run["load"][0]), ""]
    lines += sharing_targets(summary, long_run, meta)
    return "\n".join(lines)


def sharing_targets(summary, long_run, meta):
    """The figures the sharing rows are held to, each with what was measured."""
    def verdict(ok):
        return "met" if ok else "NOT met"

    lines = ["| Target | Measured | |", "|---|---|---|"]
    four = [f["core_pct"] for f in summary.get("sharing-4", {}).get("figures", [])]
    if long_run is not None and sharing_figures(long_run):
        four.append(sharing_figures(long_run)["core_pct"])
    if four:
        median = statistics.median(four)
        lines.append("| 4 channels (2 × 800 kHz, 2 × 48 kHz) below 25%% of one core | median %.1f%%, at most %.1f%% "
                     "(%d runs, the long one included) | %s |" % (
                         median, max(four), len(four), "met" if max(four) < 25 else
                         "met by the median, not by every run" if median < 25 else "NOT met"))
    long_figures = sharing_figures(long_run) if long_run is not None else None
    if long_figures:
        lines.append("| no datagram lost over %.0f s (4 channels) | %d lost (radio socket %d, client sockets %d, "
                     "packets short %d) | %s |" % (meta["long_seconds"], long_figures["lost"],
                                                   long_figures["radio_drops"], long_figures["client_drops"],
                                                   long_figures["short"], verdict(long_figures["lost"] == 0)))
    sixteen = [f["hwm_kb"] for f in summary.get("sharing-16", {}).get("figures", [])]
    if sixteen:
        lines.append("| peak RSS ≤ 48 MiB with 16 channels | %.1f MiB at most | %s |"
                     % (max(sixteen) / 1024, verdict(max(sixteen) <= 48 * 1024)))
    return lines + [""] if len(lines) > 2 else []


def run_sharing(args, relays):
    """The sharing rows at the radio's pace at 960 kHz, next to the reference
    relay, row after row in each repetition (the order rotated), all on the
    fixed CPUs; then one long run of the 4-channel row. Prints and writes
    the table (latest.md) and every run (latest.json) to args.out."""
    names = args.relays.split(",") if args.relays else ["reference"] + ["sharing-%d" % n for n in SHARING_ROWS]
    meta = {"date": time.strftime("%Y-%m-%d %H:%M"), "cpus": os.cpu_count(), "kernel": platform.release(),
            "cpu_model": next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                               if l.startswith("model name")), "?"),
            "reps": args.reps, "duration": args.duration, "rate": SHARING_RATE, "relays": names,
            "placement": placement(args), "long_seconds": args.long_seconds, "centre_hz": SHARING_CENTRE_HZ,
            "channels": SHARING_CHANNELS}
    runs = []
    for rep in range(args.reps):
        order = names[rep % len(names):] + names[:rep % len(names)]  # rotate to spread drift
        busy = wait_quiet(args)
        print("repetition %d/%d (background %.0f%% busy, load %.1f)" % (rep + 1, args.reps, 100 * busy,
                                                                        os.getloadavg()[0]), flush=True)
        for name in order:
            res = trial(args, relays[name], SHARING_RATE, args.duration, pinned=True)
            res.update(relay=name, kind="sharing", rep=rep)
            runs.append(res)
            print(describe_sharing(name, res), flush=True)
    long_run = None
    if args.long_seconds > 0 and "sharing-4" in relays:
        wait_quiet(args)
        print("sharing-4 for %.0f s" % args.long_seconds, flush=True)
        long_run = trial(args, relays["sharing-4"], SHARING_RATE, args.long_seconds, pinned=True)
        long_run.update(relay="sharing-4", kind="long")
        print(describe_sharing("sharing-4", long_run), flush=True)

    def figures(name, rep):
        res = next((r for r in runs if r["relay"] == name and r["rep"] == rep), None)
        return sharing_figures(res) if res else None

    summary = {}
    for n in names:
        mine = [figures(n, rep) for rep in range(args.reps)]
        ratios = {}
        for base in ("sharing-1", "reference"):
            theirs = [figures(base, r) for r in range(args.reps)]
            ratios[base] = [f["cpu_us"] / b["cpu_us"] for f, b in zip(mine, theirs) if f and b and b["cpu_us"]]
        summary[n] = {"figures": [f for f in mine if f], "per_sharing_1": ratios["sharing-1"],
                      "per_reference": ratios["reference"],
                      "errors": sum(1 for r in runs if r["relay"] == n and "error" in r)}
    meta["background"] = summarise([r["background_busy"] for r in runs if "background_busy" in r]) or {
        "median": 0, "max": 0}
    table = sharing_markdown(meta, names, relays, runs, summary, long_run)
    print()
    print(table)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "latest.md"), "w") as f:
        f.write(table)
    with open(os.path.join(args.out, "latest.json"), "w") as f:
        json.dump({"meta": meta, "summary": summary, "runs": runs, "long_run": long_run}, f, indent=1)
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--ferrolink", help="path of the ferrolink executable (rows ferrolink, answering)")
    ap.add_argument("--ferrolink-before", metavar="PATH",
                    help="a second ferrolink executable to compare with (rows ferrolink-before, answering-before)")
    ap.add_argument("--answer-bits", type=int, choices=(24, 16), default=24,
                    help="sample width the answering mode's client asks for (default 24)")
    ap.add_argument("--idle-clients", type=int, default=1000,
                    help="idle control connections in the +idle rows (default 1000; 0: no such rows)")
    ap.add_argument("--reps", type=int, default=5, help="repetitions (default 5)")
    ap.add_argument("--quick", action="store_true", help="one repetition, coarse search")
    ap.add_argument("--relays", help="which relays, comma-separated (default: reference, socat and every "
                    "row the given executables make, +idle rows included, answering@R rows not)")
    ap.add_argument("--duration", type=float,
                    help="seconds of stream per run (default 2; 10 with --sharing)")
    ap.add_argument("--start-rate", type=int, default=1000)
    ap.add_argument("--max-rate", type=int, default=256000)
    ap.add_argument("--precision", type=float, default=0.03, help="bisection stops at this relative gap")
    ap.add_argument("--rt-priority", type=int, default=50,
                    help="SCHED_FIFO priority of the fake radio, 0 for none (default 50)")
    ap.add_argument("--nice", type=int, default=-10,
                    help="niceness of every process of a run, relay included (default -10)")
    ap.add_argument("--no-pin", dest="pin", action="store_false",
                    help="leave the runs at fixed rates to the scheduler instead of fixed CPUs")
    ap.add_argument("--spin-us", type=int, default=5, help="fake radio's busy-wait before each deadline")
    ap.add_argument("--wait-idle", type=float, default=300,
                    help="seconds to wait, before each relay's runs, for other work to calm down (default 300)")
    ap.add_argument("--retries", type=int, default=3,
                    help="extra attempts for a run disturbed by other work (default 3)")
    ap.add_argument("--idle-threshold", type=float, default=0.15,
                    help="CPU busy fraction counted as calm (default 0.15)")
    ap.add_argument("--out", help="where the results go (default bench/results, bench/results/sharing with "
                    "--sharing)")
    ap.add_argument("--sharing", action="store_true",
                    help="several clients at once: the sharing-N rows (1, 4, 8 and 16 channels of one radio at "
                    "960 kHz) and the reference relay at 4,000 datagrams/s, then a long run of sharing-4")
    ap.add_argument("--long-seconds", type=float, default=60,
                    help="with --sharing: seconds of the long run of sharing-4 (default 60; 0: none)")
    ap.add_argument("--tools", default=os.path.join(ROOT, "build", "bench"), help="where the C tools are built")
    ap.add_argument("--no-search", dest="search", action="store_false",
                    help="only the runs at 800 and 4,000/s, no zero-loss search")
    ap.add_argument("--attach", metavar="CMD",
                    help="a profiler attached to the relay during each run at a fixed rate, {pid} and {out} "
                    "filled in, e.g. 'strace -c -f -p {pid} -o {out}' (its cost counts in the figures)")
    ap.add_argument("--trial", help=argparse.SUPPRESS)
    args = ap.parse_args()

    if args.trial:  # inside the namespace: one run, one JSON line out
        t = json.loads(args.trial)
        if t["nice"]:
            try:  # the run's processes inherit it: other work on the machine disturbs them less
                os.nice(t["nice"])
            except OSError:
                pass
            set_autogroup_nice(t["nice"])
        if t["relay_setup"].get("idle_clients"):
            # One descriptor per idle connection here too; the relay, started
            # from here, inherits the raised limit (Ferrolink raises its own).
            _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        with tempfile.TemporaryDirectory(prefix="relay-bench-") as logdir:
            print(json.dumps(run_trial(t["relay_setup"], t["rate"], t["count"], t["tools"], t["radio_args"],
                                        t["placement"], logdir, t["attach"])))
        return 0

    if args.duration is None:
        args.duration = 10.0 if args.sharing else 2.0
    if args.out is None:
        args.out = os.path.join(ROOT, "bench", "results", *(["sharing"] if args.sharing else []))
    if args.quick:
        args.reps, args.precision = 1, 0.1
    build_tools(args.tools)
    relays = relay_setups(args.tools, {"": args.ferrolink, "-before": args.ferrolink_before},
                          args.answer_bits, args.idle_clients)
    if args.sharing and "sharing-1" not in relays:
        ap.error("--sharing needs --ferrolink")
    if args.relays:
        names = args.relays.split(",")
        unknown = [n for n in names if n not in relays]
        if unknown:
            ap.error("unknown relay(s) %s; known here: %s" % (", ".join(unknown), ", ".join(relays)))
    else:
        names = [n for n in relays if n != "direct" and "@" not in n and not relays[n].get("channels")]
    if args.sharing:
        return run_sharing(args, relays)
    meta = {"date": time.strftime("%Y-%m-%d %H:%M"), "cpus": os.cpu_count(), "kernel": platform.release(),
            "cpu_model": next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                               if l.startswith("model name")), "?"),
            "reps": args.reps, "duration": args.duration, "precision": args.precision,
            "rmem_max": open("/proc/sys/net/core/rmem_max").read().strip(), "relays": names,
            "background_busy": [], "fixed_rate_placement": placement(args),
            "answer_bits": args.answer_bits, "idle_clients": args.idle_clients}

    runs, reps = [], {n: [] for n in names}
    for rep in range(args.reps):
        order = names[rep % len(names):] + names[:rep % len(names)]  # rotate to spread drift
        mine = {n: [] for n in names}
        found = {}
        for name in order:
            busy = wait_quiet(args)
            meta["background_busy"].append(round(busy, 3))
            print("repetition %d/%d, %s (background %.0f%% busy)" % (rep + 1, args.reps, name, 100 * busy),
                  flush=True)
            if not args.search or relays[name].get("idle_clients"):
                found[name] = (None, False)  # +idle rows: only the fixed rates
                continue
            found[name] = search(args, name, relays[name], mine[name])
            print("  -> zero-loss rate %s%d/s" % ("at least " if found[name][1] else "", found[name][0]),
                  flush=True)
        # The fixed rates, relay after relay, so that their figures are taken
        # close together in time and their ratios see the same machine.
        print("repetition %d/%d, fixed rates" % (rep + 1, args.reps), flush=True)
        for rate in CPU_RATES:
            wait_quiet(args)
            for name in order:
                attach = None
                if args.attach:
                    attach = {"cmd": args.attach, "out": os.path.join(
                        os.path.abspath(args.out), "attach", "%s-%d-rep%d.txt" % (name, rate, rep + 1))}
                    os.makedirs(os.path.dirname(attach["out"]), exist_ok=True)
                res = trial(args, relays[name], rate, args.duration, pinned=True, attach=attach)
                res.update(relay=name, kind="fixed")
                mine[name].append(res)
                print(describe(name, res), flush=True)
        for name in names:
            for r in mine[name]:
                r["rep"] = rep
            runs += mine[name]
            reps[name].append(per_rep_figures(name, *found[name], mine[name]))

    summary = {n: {k: summarise([f[k] for f in reps[n]]) for k, *_ in FIGURES} for n in names}
    ratios = {(mine_name, base): {k: summarise([f[k] / b[k] for f, b in zip(reps[mine_name], reps[base])
                                                if f[k] is not None and b[k]])
                                  for k, *_ in FIGURES}
              for mine_name, base in ratio_pairs(names, relays)}
    checks = {n: {"mode": relays[n]["mode"],
                  "lost_fixed": int(sum(r["client"]["lost"] for r in runs
                                        if r["relay"] == n and r["kind"] == "fixed" and "error" not in r)),
                  "faults": sum(r["checks_failed"] for r in runs if r["relay"] == n),
                  "errors": sum(1 for r in runs if r["relay"] == n and "error" in r),
                  "idle_clients": relays[n].get("idle_clients", 0),
                  "idle_accepted_min": min((r["idle_accepted"] for r in runs
                                            if r["relay"] == n and "idle_accepted" in r), default=None),
                  "rate_lower_bound": sum(1 for f in reps[n] if f["max_rate_is_lower_bound"])} for n in names}

    meta["stream_background"] = summarise([r["background_busy"] for r in runs if "background_busy" in r]) or {
        "median": 0, "max": 0}
    meta["repeated_runs"] = sum(1 for r in runs if r["attempts"] > 1)
    meta["runs"] = len(runs)
    table = markdown(meta, names, summary, ratios, checks)
    print()
    print(table)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "latest.md"), "w") as f:
        f.write(table)
    with open(os.path.join(args.out, "latest.json"), "w") as f:
        json.dump({"meta": meta, "summary": summary, "per_repetition": reps, "checks": checks,
                   "ratios": {"%s/%s" % k: v for k, v in ratios.items()}, "runs": runs}, f, indent=1)
    plotted = [n for n in names if not relays[n].get("base")]  # +idle rows: in the table only
    if plot(runs, plotted, os.path.join(args.out, "latency_cpu.png")):
        print("plot: %s" % os.path.join(args.out, "latency_cpu.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
