#!/usr/bin/python3
"""The converter thrash: many clients running, stopping, setting rates and
resetting their connections against the answering mode, while the radio
streams at 960 kHz.

    bench/thrash.py --ferrolink build/release/src/ferrolink                # 15 minutes
    bench/thrash.py --ferrolink build/release/src/ferrolink --seconds 180  # 3 minutes

Everything runs in a private network namespace made for it (loopback up,
192.168.2.196/32 on lo): bench/fake_radio at 4,000 datagrams/s of 240 pairs
(the radio's pace at 960 kHz) from the first "rr" to the end, `ferrolink
--answer --headless` on its own control port, and --clients clients in one
asyncio loop. Each client connects, sets a frequency (within 400 kHz of
7.1 MHz, so that some sets of channels fit the radio's band and others make
it move) and names a UDP data port of its own (0x00C5; the port is bound but
never read, so the kernel drops what Ferrolink sends there once its small
queue is full), then, until the time is up, after a pause of --pause-ms
(uniform) does one of: set a rate (0x00B8, 48 to 800 kHz), run (16- or
24-bit; beyond 16 channels, or toward a taken port, Ferrolink refuses it),
stop, or reset its connection (SO_LINGER 0: an RST) and connect again. Every
request's reply latency is taken: send to the whole reply read. At the end
every client closes its connection and the driver waits 10 s more.

Printed: Ferrolink's CPU (all threads, from /proc/PID/task/*/schedstat) in
% of one core over the thrash and per minute, its main thread's share; its
resident memory (VmRSS) before the first client, its peak (VmHWM), at the
end of the thrash and 10 s after every client has left; reply latency
(p50, p99, max) over all requests and per kind; what the clients did.
latest.md and latest.json go to --out (default bench/results/thrash).

Not part of the tests. The figures depend on the machine: the clients'
pace, seed and count are in the output, so a second run (another build)
can repeat the same thrash.
"""
import argparse
import asyncio
import json
import os
import platform
import random
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))
import run_bench  # noqa: E402
from ferrolink_wire import (ANSWER_PORT, CLIENT_HOST, RADIO_HOST, STOP_MESSAGE, data_address_setting,  # noqa: E402
                            frequency_request, message_length, run_message, sample_rate_setting)

RADIO_RATE = 4000  # datagrams a second: the radio's pace at 960 kHz
CENTRE_HZ = 7100000
SPREAD_HZ = 400000  # client frequencies lie within this of the centre
RATES = (48000, 50000, 62500, 96000, 100000, 125000, 192000, 200000, 250000, 384000, 500000, 800000)
# What a client does next, and how often.
ACTIONS = (("rate", 35), ("run", 30), ("stop", 20), ("reset", 15))
FIRST_DATA_PORT = 51000
REPLY_TIMEOUT = 10.0  # seconds; a reply later than this counts as none and the client resets
SETTLE_AFTER = 10.0  # seconds after every client has left


# ------------------------------------------------------------ the clients

class Tally:
    """What the clients did and how long each reply took."""

    def __init__(self):
        self.latency = {}  # kind -> list of seconds
        self.counts = {}
        self.running = set()  # clients whose run was granted and not yet stopped or reset
        self.running_samples = []  # how many, once a second

    def count(self, what, n=1):
        self.counts[what] = self.counts.get(what, 0) + n

    def took(self, kind, seconds):
        self.latency.setdefault(kind, []).append(seconds)


async def transact(reader, writer, message, kind, tally):
    """Sends one message and reads its one reply; returns the reply."""
    t0 = time.monotonic()
    writer.write(message)
    await writer.drain()
    head = await asyncio.wait_for(reader.readexactly(2), REPLY_TIMEOUT)
    rest = await asyncio.wait_for(reader.readexactly(message_length(head) - 2), REPLY_TIMEOUT)
    tally.took(kind, time.monotonic() - t0)
    return head + rest


def reset(writer):
    """Ends the connection with an RST, as a program that crashes or is
    killed does."""
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    writer.transport.abort()


async def client(index, args, deadline, tally):
    rng = random.Random(args.seed * 1000 + index)
    port = FIRST_DATA_PORT + index
    data = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    data.bind((CLIENT_HOST, port))
    kinds, weights = zip(*ACTIONS)
    lo, hi = args.pause_ms
    try:
        # Spread the first connects over the first pause.
        await asyncio.sleep(rng.uniform(0, hi) / 1000)
        while time.monotonic() < deadline:
            try:
                reader, writer = await asyncio.wait_for(asyncio.open_connection(CLIENT_HOST, ANSWER_PORT),
                                                        REPLY_TIMEOUT)
            except (OSError, asyncio.TimeoutError):
                tally.count("connect failed")
                await asyncio.sleep(hi / 1000)
                continue
            tally.count("connects")
            try:
                frequency = CENTRE_HZ + rng.randrange(-SPREAD_HZ, SPREAD_HZ + 1, 1000)
                await transact(reader, writer, frequency_request(frequency), "frequency", tally)
                await transact(reader, writer, data_address_setting(port), "data port", tally)
                connected = True
                while connected:
                    await asyncio.sleep(rng.uniform(lo, hi) / 1000)
                    if time.monotonic() >= deadline:
                        tally.running.discard(index)
                        writer.close()  # the thrash is over: this client leaves
                        await asyncio.wait_for(writer.wait_closed(), REPLY_TIMEOUT)
                        tally.count("left")
                        return
                    kind = rng.choices(kinds, weights)[0]
                    if kind == "rate":
                        await transact(reader, writer, sample_rate_setting(rng.choice(RATES)), kind, tally)
                    elif kind == "run":
                        ask = run_message(rng.choice((16, 24)))
                        reply = await transact(reader, writer, ask, kind, tally)
                        tally.count("runs granted" if reply == ask else "runs refused")
                        if reply == ask:
                            tally.running.add(index)
                    elif kind == "stop":
                        await transact(reader, writer, STOP_MESSAGE, kind, tally)
                        tally.running.discard(index)
                    else:
                        tally.count("resets")
                        tally.running.discard(index)
                        reset(writer)
                        connected = False
            except asyncio.TimeoutError:
                tally.count("replies timed out")
                reset(writer)
            except (OSError, asyncio.IncompleteReadError):
                tally.count("connections lost")
                writer.close()
            tally.running.discard(index)
            await asyncio.sleep(rng.uniform(lo, hi) / 1000)  # a pause before connecting again
    finally:
        data.close()


async def count_running(deadline, tally):
    while time.monotonic() < deadline:
        await asyncio.sleep(1.0)
        tally.running_samples.append(len(tally.running))


async def thrash(args, deadline, tally):
    await asyncio.gather(count_running(deadline, tally),
                         *(client(i, args, deadline, tally) for i in range(args.clients)))


# ------------------------------------------------ Ferrolink's side, inside

def vm_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return None


def thread_ns(pid, tid):
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, tid)) as f:
            return int(f.read().split()[0])
    except OSError:
        return 0


class Sampler(threading.Thread):
    """Ferrolink's CPU time (all threads, and its main thread) and resident
    memory once a second."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.samples = []  # (monotonic, cpu ns, main thread ns, VmRSS kB, VmHWM kB)
        self.done = threading.Event()

    def sample(self):
        s = (time.monotonic(), run_bench.cpu_ns(self.pid), thread_ns(self.pid, self.pid),
             vm_kb(self.pid, "VmRSS"), vm_kb(self.pid, "VmHWM"))
        self.samples.append(s)
        return s

    def run(self):
        while not self.done.wait(1.0):
            self.sample()


def percentile(sorted_values, q):
    """Nearest rank."""
    if not sorted_values:
        return None
    rank = max(1, int(len(sorted_values) * q + 0.999999))
    return sorted_values[rank - 1]


def inside(args):
    try:
        os.nice(args.nice)  # the processes started from here inherit it
    except OSError:
        pass
    run_bench.set_autogroup_nice(args.nice)  # and their session's scheduling group
    procs = []
    with tempfile.TemporaryDirectory(prefix="ferrolink-thrash-") as tmp:
        def start(cmd, name, env=None, stdout=subprocess.PIPE):
            p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=stdout,
                                 stderr=open(os.path.join(tmp, name + ".err"), "w"), text=True,
                                 env=dict(os.environ, **(env or {})))
            procs.append(p)
            return p

        try:
            return measure(args, tmp, start)
        finally:
            for p in reversed(procs):  # Ferrolink first, so its "ss" reaches a live radio
                if p.poll() is None:
                    p.send_signal(signal.SIGTERM)
                    try:
                        p.wait(5)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()


def measure(args, tmp, start):
    count = RADIO_RATE * int(args.seconds + 60)  # outlasts the thrash and the wait after it
    radio = start([os.path.join(args.tools, "fake_radio"), "--rate", str(RADIO_RATE), "--count", str(count),
                   "--rt", str(args.rt_priority)], "radio")
    if run_bench.read_line(radio, 5) != "ready":
        raise RuntimeError("the fake radio did not start")
    log_path = os.path.join(tmp, "ferrolink.err")
    ferrolink = start([os.path.abspath(args.ferrolink), "--answer", "--headless"], "ferrolink",
                      {"QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": tmp}, stdout=subprocess.DEVNULL)
    end = time.monotonic() + 10
    while "start answering" not in open(log_path).read():
        if time.monotonic() > end or ferrolink.poll() is not None:
            raise RuntimeError("Ferrolink did not start: " + open(log_path).read()[-1000:])
        time.sleep(0.05)
    run_bench.wait_settled(ferrolink.pid)
    pid = ferrolink.pid

    # The radio streams from the first run on, whatever follows.
    def radio_go():
        line = run_bench.read_line(radio, args.seconds + 30)
        if line and line.startswith("rr"):
            radio.stdin.write("go\n")
            radio.stdin.flush()
    threading.Thread(target=radio_go, daemon=True).start()

    sampler = Sampler(pid)
    idle = sampler.sample()
    sampler.start()
    tally = Tally()
    t0 = time.monotonic()
    deadline = t0 + args.seconds
    asyncio.run(thrash(args, deadline, tally))
    # thrash() returns once every client has closed its connection, just
    # after the deadline: the figures at the end of the thrash are the
    # last sample before it.
    left = time.monotonic()
    at_end = [s for s in sampler.samples if s[0] <= deadline][-1]
    time.sleep(SETTLE_AFTER)
    sampler.done.set()
    sampler.join()
    settled = sampler.sample()
    if ferrolink.poll() is not None:
        raise RuntimeError("Ferrolink ended during the thrash (status %s)" % ferrolink.returncode)
    log = open(log_path).read()
    samples = sampler.samples

    def cpu_pct(a, b, column=1):
        return 100.0 * (b[column] - a[column]) / 1e9 / max(1e-9, b[0] - a[0])

    minutes = []
    start_sample = idle
    for minute in range(1, int(args.seconds // 60) + 1):
        mark = t0 + 60 * minute
        last = [s for s in samples if s[0] <= mark + 0.5][-1]
        minutes.append({"minute": minute, "cpu_pct": cpu_pct(start_sample, last),
                        "main_thread_pct": cpu_pct(start_sample, last, 2), "rss_kb": last[3]})
        start_sample = last
    latency = {kind: sorted(v) for kind, v in tally.latency.items()}
    every = sorted(x for v in latency.values() for x in v)

    def lat(values):
        return {"n": len(values), "p50_ms": 1e3 * percentile(values, 0.5), "p99_ms": 1e3 * percentile(values, 0.99),
                "max_ms": 1e3 * values[-1]} if values else {"n": 0}

    return {
        "cpu_pct": cpu_pct(idle, at_end), "main_thread_pct": cpu_pct(idle, at_end, 2),
        "cpu_pct_after": cpu_pct(at_end, settled), "minutes": minutes,
        "rss_kb": {"idle": idle[3], "peak": max(s[4] for s in samples), "end": at_end[3], "settled": settled[3]},
        "latency": {"all": lat(every), **{kind: lat(v) for kind, v in sorted(latency.items())}},
        "counts": tally.counts, "clients_left_after_s": left - deadline,
        "channels": {"mean": statistics.mean(tally.running_samples or [0]),
                     "max": max(tally.running_samples or [0])},
        "log": {"lines": log.count("\n"), "warnings": log.count("ferrolink: "),
                "radio moves": log.count("radio to "), "silent": log.count(" silent: "),
                "refused": log.count(" is refused"), "tail": log[-3000:]},
    }


# ------------------------------------------------------------ the driver

def report(args, meta, res):
    rss = res["rss_kb"]
    lat = res["latency"]
    lines = ["# The converter thrash", "",
             "%s; %d CPU(s), %s; kernel %s; 1-minute load average %.1f before, %.1f after." % (
                 meta["date"], meta["cpus"], meta["cpu_model"], meta["kernel"], meta["load_before"],
                 meta["load_after"]),
             "`ferrolink --answer --headless`, the fake radio at %d datagrams/s (960 kHz) from the first run on; "
             "%d clients for %.0f s, a pause of %d–%d ms before each action (rate set %d%%, run %d%%, stop %d%%, "
             "reset %d%%), seed %d." % ((RADIO_RATE, args.clients, args.seconds) + tuple(args.pause_ms) +
                                        tuple(w for _, w in ACTIONS) + (args.seed,)), "",
             "| Figure | Measured | Goal |", "|---|---|---|",
             "| Ferrolink's CPU over the thrash (%% of one core) | %.1f (main thread %.1f) | below 50 |" % (
                 res["cpu_pct"], res["main_thread_pct"]),
             "| Per minute (%% of one core) | %s | |" % (", ".join("%.1f" % m["cpu_pct"] for m in res["minutes"])
                                                       or "n/a (under a minute)"),
             "| RSS before the first client (MiB) | %.1f | |" % (rss["idle"] / 1024),
             "| Peak RSS, VmHWM (MiB) | %.1f | below 64 |" % (rss["peak"] / 1024),
             "| RSS at the end of the thrash (MiB) | %.1f | |" % (rss["end"] / 1024),
             "| RSS %.0f s after every client left (MiB) | %.1f (%+.1f from before the first client) | within 8 "
             "of it |" % (SETTLE_AFTER, rss["settled"] / 1024, (rss["settled"] - rss["idle"]) / 1024),
             "| CPU in those %.0f s (%% of one core) | %.1f | |" % (SETTLE_AFTER, res["cpu_pct_after"]),
             "| Reply latency, all requests: p50 / p99 / max (ms) | %.1f / %.1f / %.1f (%d requests) | p99 "
             "within 50 |" % (lat["all"]["p50_ms"], lat["all"]["p99_ms"], lat["all"]["max_ms"], lat["all"]["n"]),
             "", "| Requests | n | p50 (ms) | p99 (ms) | max (ms) |", "|---|---|---|---|---|"]
    for kind, v in lat.items():
        if kind != "all" and v["n"]:
            lines.append("| %s | %d | %.1f | %.1f | %.1f |" % (kind, v["n"], v["p50_ms"], v["p99_ms"], v["max_ms"]))
    lines += ["", "Per minute: " + ("; ".join("minute %d: %.1f%% (main thread %.1f%%), RSS %.1f MiB" % (
        m["minute"], m["cpu_pct"], m["main_thread_pct"], m["rss_kb"] / 1024) for m in res["minutes"]) or "n/a") + ".",
              "", "What the clients did: " + ", ".join("%s %d" % kv for kv in sorted(res["counts"].items())) + ".",
              "Channels running (as the clients saw their runs granted, stopped and reset, once a second): "
              "%.1f on average, %d at most." % (res["channels"]["mean"], res["channels"]["max"]),
              "Ferrolink's log: %d lines, %d warnings, %d radio moves, %d silent, %d refused (listed lines "
              "only: each topic lists 20 a 10 s window and sums up the rest)." % (
                  res["log"]["lines"], res["log"]["warnings"], res["log"]["radio moves"], res["log"]["silent"],
                  res["log"]["refused"]), ""]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--ferrolink", default=os.path.join(ROOT, "build", "release", "src", "ferrolink"),
                    help="the executable (default build/release/src/ferrolink)")
    ap.add_argument("--seconds", type=float, default=900, help="length of the thrash (default 900: 15 minutes)")
    ap.add_argument("--clients", type=int, default=50, help="clients (default 50)")
    ap.add_argument("--pause-ms", default="100,1000",
                    help="each client's pause before its next action, uniform between these (default 100,1000)")
    ap.add_argument("--seed", type=int, default=1, help="the clients' random choices (default 1)")
    ap.add_argument("--nice", type=int, default=-10, help="niceness of every process (default -10)")
    ap.add_argument("--rt-priority", type=int, default=50, help="SCHED_FIFO priority of the fake radio (0: none)")
    ap.add_argument("--tools", default=os.path.join(ROOT, "build", "bench"), help="where the C tools are built")
    ap.add_argument("--out", default=os.path.join(ROOT, "bench", "results", "thrash"))
    ap.add_argument("--inside", help=argparse.SUPPRESS)
    args = ap.parse_args()
    args.pause_ms = [int(x) for x in args.pause_ms.split(",")]
    if len(args.pause_ms) != 2 or not 0 <= args.pause_ms[0] <= args.pause_ms[1] or args.clients < 1 \
            or args.clients > 1000 or args.seconds <= 0:
        ap.error("--pause-ms MIN,MAX with 0 <= MIN <= MAX; 1 to 1000 clients; --seconds above 0")

    if args.inside:  # in the namespace: one JSON line out
        try:
            res = inside(args)
        except Exception as e:  # reported, never hidden
            res = {"error": str(e)}
        print(json.dumps(res))
        return 0

    if not os.access(args.ferrolink, os.X_OK):
        ap.error("no executable at %s (build it: see bench/README.md)" % args.ferrolink)
    run_bench.build_tools(args.tools)
    meta = {"date": time.strftime("%Y-%m-%d %H:%M"), "cpus": os.cpu_count(), "kernel": platform.release(),
            "cpu_model": next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                               if l.startswith("model name")), "?"),
            "load_before": os.getloadavg()[0], "seconds": args.seconds, "clients": args.clients,
            "pause_ms": args.pause_ms, "seed": args.seed, "actions": ACTIONS, "rates": RATES}
    setup = "ip link set lo up && ip addr add %s/32 dev lo && exec \"$0\" \"$@\"" % RADIO_HOST
    ns = ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    cmd = ns + ["--", "sh", "-c", setup, sys.executable, os.path.abspath(__file__), "--inside", "1"] + sys.argv[1:]
    print("thrash: %d clients for %.0f s (load %.1f)" % (args.clients, args.seconds, meta["load_before"]),
          flush=True)
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=args.seconds + 180)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)  # the group this call started, nothing else
        p.wait()
        print("thrash: timed out", file=sys.stderr)
        return 1
    try:
        res = json.loads(out.strip().splitlines()[-1])
    except (ValueError, IndexError):
        print("thrash: no result (exit %s)" % p.returncode, file=sys.stderr)
        return 1
    meta["load_after"] = os.getloadavg()[0]
    if "error" in res:
        print("thrash: %s" % res["error"], file=sys.stderr)
        return 1
    table = report(args, meta, res)
    print(table)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "latest.md"), "w") as f:
        f.write(table)
    with open(os.path.join(args.out, "latest.json"), "w") as f:
        json.dump({"meta": meta, "result": res}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
