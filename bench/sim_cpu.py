#!/usr/bin/python3
"""CPU use of the HiQSDR simulator while it streams.

    bench/sim_cpu.py [--rate-code 9] [--seconds 10]

Starts tools/hiqsdr-sim on 127.0.0.1 (ports chosen by the system, so nothing
leaves the machine and no namespace is needed), starts its stream with "rr"
from a receiving socket that reads every datagram, and after one second of
warm-up reads the simulator's user and system CPU time from /proc/PID/stat
at the start and the end of the measured interval. Prints the CPU share of
one core, the datagrams received per second and the CPU time per datagram.
The simulator is ended by its PID. Then, in this process, times how long
making one second of samples takes at the same rate (the simulator's band
and 24-bit packing, chunk by chunk as it makes them), best of three.
"""

from __future__ import annotations

import argparse
import importlib.machinery
import importlib.util
import os
import re
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "tools")
SIM = os.path.join(TOOLS, "hiqsdr-sim")
sys.path.insert(0, TOOLS)

from ferrolink_wire import RADIO_PAIRS, START, STOP, sample_rate  # noqa: E402


def cpu_seconds(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of stat(5); fields[0] here is field 3.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rate-code", type=int, default=9,
                        help="the simulator's rate code (default %(default)s: 192 kHz, 800 datagrams/s)")
    parser.add_argument("--seconds", type=float, default=10.0, help="measured interval (default %(default)s)")
    args = parser.parse_args()

    sim = subprocess.Popen([sys.executable, SIM, "--host", "127.0.0.1", "--data-port", "0",
                            "--control-port", "0", "--rate-code", str(args.rate_code)],
                           stdout=subprocess.PIPE, text=True)
    try:
        first = sim.stdout.readline()
        match = re.search(r"127\.0\.0\.1:(\d+) \(data\)", first)
        if not match:
            print(f"unexpected first line from the simulator: {first!r}", file=sys.stderr)
            return 1
        threading.Thread(target=sim.stdout.read, daemon=True).start()  # keep its pipe flowing
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind(("127.0.0.1", 0))
        receiver.settimeout(1.0)
        count = [0]
        done = threading.Event()

        def drain() -> None:
            while not done.is_set():
                try:
                    receiver.recv(65536)
                    count[0] += 1
                except socket.timeout:
                    pass

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        receiver.sendto(START, ("127.0.0.1", int(match.group(1))))
        time.sleep(1.0)
        cpu0, n0, t0 = cpu_seconds(sim.pid), count[0], time.monotonic()
        time.sleep(args.seconds)
        cpu1, n1, t1 = cpu_seconds(sim.pid), count[0], time.monotonic()
        receiver.sendto(STOP, ("127.0.0.1", int(match.group(1))))
        done.set()
        reader.join(2.0)
        receiver.close()
    finally:
        if sim.poll() is None:
            sim.terminate()
            try:
                sim.wait(5.0)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim.wait(5.0)
    elapsed, cpu, datagrams = t1 - t0, cpu1 - cpu0, n1 - n0
    print(f"simulator, rate code {args.rate_code}: {datagrams / elapsed:.1f} datagrams/s received "
          f"over {elapsed:.1f} s; CPU {100 * cpu / elapsed:.1f} % of one core "
          f"({cpu:.2f} s), {1e6 * cpu / max(datagrams, 1):.0f} us per datagram")
    print(f"making one second of samples: {1e3 * sample_cost(args.rate_code):.1f} ms CPU")
    return 0


def sample_cost(rate_code: int) -> float:
    """CPU seconds for one second of samples, made and packed as the simulator does."""
    loader = importlib.machinery.SourceFileLoader("hiqsdr_sim", SIM)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("hiqsdr_sim", loader))
    sys.modules["hiqsdr_sim"] = module
    loader.exec_module(module)
    rate = sample_rate(rate_code)
    per_chunk = max(1, round(rate / RADIO_PAIRS * module.CHUNK_SECONDS))
    chunk = per_chunk * RADIO_PAIRS
    band = module.Band(module.DEFAULT_CARRIERS)
    band.tune(14_000_000, rate)
    best = float("inf")
    for _ in range(3):
        begin = time.process_time()
        for _ in range(round(rate / chunk)):
            module.pack_iq24(band.samples(chunk))
        best = min(best, time.process_time() - begin)
    return best


if __name__ == "__main__":
    sys.exit(main())
