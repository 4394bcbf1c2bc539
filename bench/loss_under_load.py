#!/usr/bin/python3
"""The 960 kHz stream under background load: what the kernel drops at
Ferrolink's radio socket, at two priorities of Ferrolink.

For each background load (`stress-ng --cpu N`, ordinary priority) and each
priority of Ferrolink (nice 0, as a program started from a desktop; nice
-10, as the systemd unit starts the service), one run in a private network
namespace made for it: `ferrolink --answer --headless --port 50`, the
benchmark's C radio (bench/fake_radio.c) streaming 4,000 datagrams a second
(960 kHz) and the benchmark's C client (bench/fake_client.c) asking for
960 kHz in 24-bit samples. The radio runs under SCHED_FIFO, as hardware
keeps its own time, and so does the client, whose own losses are not what
is measured. Per run: the datagrams the kernel dropped at Ferrolink's radio
socket (/proc/net/udp), the loss Ferrolink logged (its summary lines), and
the load average before the run (other work on the machine adds to the
load asked for). The harness itself runs at nice -15, the load at 0.

Ferrolink learns of the kernel's drops from the next datagram that reaches
it; drops in the last moments of a stream, with no datagram after them, are
in the socket's count but not in Ferrolink's.

Usage: bench/loss_under_load.py [--ferrolink PATH] [--seconds 30] [--loads 0,16,32,64,128]
                                [--nice 0,-10] [--reps 1]

Needs root (namespaces, SCHED_FIFO, a negative nice value), a C compiler and
stress-ng (Debian package stress-ng). Not part of the tests.
"""
import argparse
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from run_bench import build_tools, parse_kv, read_line  # noqa: E402

RADIO_HOST = "192.168.2.196"
RADIO_DATA_PORT = 48247
RATE = 4000  # datagrams a second: 960,000 pairs
LOST = re.compile(r"ferrolink: lost ([\d,]+) datagrams? from the radio \([^)]*\) in the last \d+ s")


def radio_socket_drops():
    """Drops of the UDP socket connected to the radio's data port, this namespace."""
    with open("/proc/net/udp") as table:
        next(table)
        for line in table:
            fields = line.split()
            host, port = fields[2].split(":")
            if (socket.inet_ntoa(struct.pack("=I", int(host, 16))), int(port, 16)) == (RADIO_HOST, RADIO_DATA_PORT):
                return int(fields[12])
    return None


def run_trial(settings):
    """One stream, inside the namespace; returns its figures."""
    tools, seconds, nice = settings["tools"], settings["seconds"], settings["nice"]
    count = RATE * seconds
    procs = []
    logdir = tempfile.mkdtemp(prefix="ferrolink-load-")

    def start(cmd, name, preexec=None):
        p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=open(os.path.join(logdir, name + ".err"), "w"), text=True,
                             preexec_fn=preexec, env=dict(os.environ, XDG_RUNTIME_DIR=logdir))
        procs.append(p)
        return p

    def expect(p, word, timeout):
        line = read_line(p, timeout)
        if not line or not line.startswith(word):
            raise RuntimeError("expected %r, got %r" % (word, line))
        return line

    result = {"nice": nice}
    try:
        client = start(["chrt", "-f", "10", os.path.join(tools, "fake_client"), "--mode", "answer24",
                        "--sample-rate", "960000", "--count", str(count), "--rcvbuf", str(64 << 20),
                        # A Ferrolink held off the CPU for a while is what is measured.
                        "--idle-ms", "3000", "--timeout-ms", str(1000 * (seconds + 20))],
                       "client")
        expect(client, "ready", 5)
        radio = start([os.path.join(tools, "fake_radio"), "--rate", str(RATE), "--count", str(count),
                       "--rt", "20"], "radio")
        expect(radio, "ready", 5)
        relay = start([settings["ferrolink"], "--answer", "--headless", "--port", "50"], "ferrolink",
                      preexec=lambda: os.setpriority(os.PRIO_PROCESS, 0, nice))
        expect(radio, "rr", 15)
        expect(client, "running", 15)
        time.sleep(1.0)
        radio.stdin.write("go\n")
        radio.stdin.flush()
        result["client"] = parse_kv(expect(client, "result", seconds + 30))
        result["radio"] = parse_kv(expect(radio, "done", seconds + 10))
        time.sleep(1.0)  # what Ferrolink still holds reaches the log's counters
        result["socket_drops"] = radio_socket_drops()
        relay.send_signal(signal.SIGTERM)
        relay.wait(10)
        with open(os.path.join(logdir, "ferrolink.err")) as f:
            log = f.read()
        result["logged_lost"] = sum(int(m.replace(",", "")) for m in LOST.findall(log))
        result["log"] = [line for line in log.splitlines() if "ferrolink: lost " in line]
    except Exception as e:  # reported with the run, never hidden
        result["error"] = str(e)
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(3)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
    return result


def trial(args, load, nice):
    """One run in a fresh namespace, with `load` CPU hogs around it."""
    settings = {"tools": args.tools, "seconds": args.seconds, "nice": nice, "ferrolink": os.path.abspath(args.ferrolink)}
    setup = "ip link set lo up && ip addr add %s/32 dev lo && exec \"$0\" \"$@\"" % RADIO_HOST
    cmd = ["unshare", "--net", "--", "sh", "-c", setup, sys.executable, os.path.abspath(__file__),
           "--trial", json.dumps(settings)]
    with open("/proc/loadavg") as f:
        before = float(f.read().split()[0])
    hogs = None
    if load:
        hogs = subprocess.Popen(["stress-ng", "--cpu", str(load), "--quiet"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, preexec_fn=lambda: os.setpriority(os.PRIO_PROCESS, 0, 0))
        time.sleep(2.0)
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=args.seconds + 120).stdout
        res = json.loads(out.strip().splitlines()[-1])
    except (subprocess.TimeoutExpired, ValueError, IndexError) as e:
        res = {"nice": nice, "error": "no result: %s" % e}
    finally:
        if hogs:
            hogs.send_signal(signal.SIGTERM)  # stress-ng ends its own workers
            hogs.wait(20)
    res.update(load=load, loadavg_before=before)
    return res


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ferrolink", default=os.path.join(ROOT, "build", "src", "ferrolink"))
    parser.add_argument("--tools", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--loads", default="0,16,32,64,128", help="stress-ng --cpu workers, comma-separated")
    parser.add_argument("--nice", default="0,-10", help="Ferrolink's nice values, comma-separated")
    parser.add_argument("--reps", type=int, default=1)
    parser.add_argument("--trial", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.trial:
        print(json.dumps(run_trial(json.loads(args.trial))))
        return
    if os.geteuid() != 0:
        sys.exit("loss_under_load: needs root (namespaces, SCHED_FIFO, nice -10)")
    build_tools(args.tools)
    # The harness itself ahead of the load, so that it keeps to its timeouts;
    # Ferrolink gets its nice value of the run, the load the ordinary one.
    os.setpriority(os.PRIO_PROCESS, 0, -15)
    print("| load (stress-ng --cpu) | Ferrolink's nice | load average before | dropped at its socket | "
          "lost, as Ferrolink logged | radio late > 1 ms |")
    print("|---|---|---|---|---|---|")
    runs = []
    for _ in range(args.reps):
        for load in [int(n) for n in args.loads.split(",")]:
            for nice in [int(n) for n in args.nice.split(",")]:
                res = trial(args, load, nice)
                runs.append(res)
                if "error" in res:
                    print("| %d | %d | %.1f | error: %s | | |" % (load, nice, res["loadavg_before"], res["error"]))
                else:
                    print("| %d | %d | %.1f | %s | %s | %s |" % (
                        load, nice, res["loadavg_before"], format(res["socket_drops"], ","),
                        format(res["logged_lost"], ","), res["radio"]["late_over_1ms"]))
                sys.stdout.flush()
    with open(os.path.join(ROOT, "bench", "results", "loss_under_load.json"), "w") as f:
        json.dump({"seconds": args.seconds, "rate": RATE, "runs": runs}, f, indent=1)


if __name__ == "__main__":
    main()
