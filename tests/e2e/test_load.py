#!/usr/bin/python3
"""Load and fault tests of the ferrolink executable.

    test_load.py PATH/TO/ferrolink [unittest options]

Like test_bridge.py, the program re-executes itself in a private network
namespace (netns.py) and starts one bridge per test, ended by its PID. Every
loop and wait is bounded. Each test prints what it measured on standard error
(lines starting with "figure:"), so a run of this file gives the figures that
show the bridge holds up:

- a burst of 1,000 connects: every client is accepted and hears its identity
  messages (a short accept queue loses clients the kernel has already told
  they are connected);
- no descriptor left (a low RLIMIT_NOFILE): the bridge does not spin on the
  pending connection, says so once, keeps relaying and serving its clients,
  and takes the waiting clients once others leave;
- closing under a flood of datagrams, requests and announcements: "ss" is the
  last datagram toward the radio and nothing reaches the client after it;
- 10,000 connect/close cycles, resets mid-message included: descriptors and
  resident memory flat.

The 64 KiB bound for a client that stops reading is shown in-process
(tests/net/TcpServerTest.cpp): the bridge sends each client 14 bytes per announcement
tick, ten ticks a second at most, so from here the bound would take about
eight minutes to reach.
"""

from __future__ import annotations

import errno
import os
import resource
import select
import signal
import socket
import struct
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

import netns  # noqa: E402
import test_bridge  # noqa: E402
from fake_hiqsdr import FakeHiqsdr, StreamSettings  # noqa: E402
from fake_sdrip_client import DataReceiver  # noqa: E402
from ferrolink_wire import (CLIENT_HOST, IDENTITY, SDRIP_CONTROL_PORT as CONTROL_PORT,  # noqa: E402
                            control_block, frequency_request)
from test_bridge import RATE_100K, REPLY_TIMEOUT, START_TIMEOUT, BridgeTest  # noqa: E402


def figure(text: str) -> None:
    sys.stderr.write(f"\n  figure: {text} ")
    sys.stderr.flush()


def cpu_seconds(pid: int) -> float:
    """User plus system time of process `pid` so far, from /proc."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def descriptors(pid: int) -> int:
    return len(os.listdir(f"/proc/{pid}/fd"))


def resident_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS line")


def has_library(pid: int, name: str) -> bool:
    with open(f"/proc/{pid}/maps") as maps:
        return any(name in line for line in maps)


def soft_descriptor_limit(pid: int) -> int:
    with open(f"/proc/{pid}/limits") as limits:
        for line in limits:
            if line.startswith("Max open files"):
                return int(line.split()[3])
    raise AssertionError("no 'Max open files' line")


def wait_until(predicate, timeout: float) -> bool:
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.002)
    return True


def need_descriptors(count: int) -> None:
    """Raises this process's soft RLIMIT_NOFILE to at least `count` (the bridge inherits it)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft >= count:
        return
    if hard != resource.RLIM_INFINITY and hard < count:
        raise unittest.SkipTest(f"needs {count} descriptors, the hard limit here is {hard}")
    resource.setrlimit(resource.RLIMIT_NOFILE, (count, hard))


class Crowd:
    """Many raw control connections, served from the test's own thread with poll()."""

    def __init__(self):
        self.socks: list[socket.socket] = []
        self.counts: dict[int, int] = {}   # fileno -> bytes received
        self.ended: set[int] = set()

    def connect(self, count: int, timeout: float) -> int:
        """Starts `count` connects at once; returns how many completed within `timeout`."""
        pending: dict[int, socket.socket] = {}
        for _ in range(count):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setblocking(False)
            code = sock.connect_ex((CLIENT_HOST, CONTROL_PORT))
            if code not in (0, errno.EINPROGRESS):
                sock.close()
                raise OSError(code, os.strerror(code))
            self.socks.append(sock)
            pending[sock.fileno()] = sock
        poller = select.poll()
        for fd in pending:
            poller.register(fd, select.POLLOUT)
        deadline = time.monotonic() + timeout
        done = 0
        while pending and time.monotonic() < deadline:
            for fd, _ in poller.poll(100):
                sock = pending.pop(fd)
                poller.unregister(fd)
                if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    self.counts[fd] = 0
                    done += 1
        return done

    def pump(self, done, timeout: float) -> bool:
        """Reads whatever arrives until done() holds or `timeout` passes."""
        poller = select.poll()
        for sock in self.socks:
            if sock.fileno() in self.counts and sock.fileno() not in self.ended:
                poller.register(sock.fileno(), select.POLLIN)
        by_fd = {sock.fileno(): sock for sock in self.socks}
        deadline = time.monotonic() + timeout
        while not done():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            for fd, _ in poller.poll(min(100, max(1, int(left * 1000)))):
                try:
                    data = by_fd[fd].recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if data:
                    self.counts[fd] += len(data)
                else:
                    self.ended.add(fd)
                    poller.unregister(fd)
        return True

    def messages(self, sock: socket.socket) -> int:
        return self.counts.get(sock.fileno(), 0) // len(IDENTITY)

    def drop(self, sock: socket.socket) -> None:
        self.counts.pop(sock.fileno(), None)
        self.socks.remove(sock)
        sock.close()

    def close(self) -> None:
        for sock in self.socks:
            sock.close()
        self.socks.clear()


class ConnectBurst(BridgeTest):
    CLIENTS = 1000

    def test_every_client_of_a_burst_of_1000_hears_its_identity_messages(self):
        need_descriptors(self.CLIENTS + 300)
        radio = self.radio()
        bridge = self.bridge()
        self.started(radio, bridge)
        crowd = Crowd()
        self.addCleanup(crowd.close)
        connected = crowd.connect(self.CLIENTS, START_TIMEOUT)
        self.assertEqual(connected, self.CLIENTS, "connects that the kernel completed")
        # Each accept restarts the run of ten, so every client accepted in the
        # burst hears at least ten messages.
        ten = 10 * len(IDENTITY)
        crowd.pump(lambda: all(n >= ten for n in crowd.counts.values()), 10.0)
        heard = sum(1 for s in crowd.socks if crowd.messages(s) >= 1)
        full = sum(1 for s in crowd.socks if crowd.messages(s) >= 10)
        figure(f"burst of {self.CLIENTS} connects: {heard} clients heard identity messages, "
               f"{full} heard ten or more")
        self.assertEqual(full, self.CLIENTS, f"{self.CLIENTS - heard} clients never heard a byte")
        self.assertTrue(bridge.alive(), bridge.describe())


class DescriptorLimit(BridgeTest):
    LIMIT = 64       # RLIMIT_NOFILE of the bridge, soft and hard
    WAITING = 8      # connects beyond what the bridge can accept
    LEAVING = 16     # accepted clients that leave to make room

    def test_no_spin_at_the_limit_and_the_waiting_clients_are_taken_once_others_leave(self):
        receiver = self.receiver()
        radio = self.radio(count=100_000, size=1442, rate=500.0, pattern="zeros")
        bridge = self.bridge(descriptors=(self.LIMIT, self.LIMIT))
        self.started(radio, bridge)
        if has_library(bridge.pid, "libubsan"):
            # UBSan checks a virtual call the first time it meets it by probing
            # memory through a pipe; with no descriptor left the probe fails and
            # it reports the call as invalid and aborts.
            self.skipTest("UBSan's vptr check cannot run without a free descriptor; the plain build runs this")
        talker = self.client()
        self.assertTrue(talker.wait_messages(1, REPLY_TIMEOUT), bridge.describe())
        baseline = self.cpu_share(bridge.pid, lambda: time.sleep(1.0))   # the stream alone
        crowd = Crowd()
        self.addCleanup(crowd.close)
        free = self.LIMIT - descriptors(bridge.pid)
        self.assertGreater(free, self.LEAVING, "too few descriptors left to run the test")
        # One at a time until the bridge is full, then the waiting ones at once.
        for taken in range(1, free + 1):
            self.assertEqual(crowd.connect(1, START_TIMEOUT), 1)
            self.assertTrue(wait_until(lambda: descriptors(bridge.pid) == self.LIMIT - free + taken, 2.0),
                            f"connection {taken} of {free} not accepted")
        self.assertEqual(crowd.connect(self.WAITING, START_TIMEOUT), self.WAITING)
        crowd.pump(lambda: False, 0.5)
        self.assertEqual(descriptors(bridge.pid), self.LIMIT, f"the bridge should be out of descriptors; {bridge.describe()}")

        packets = len(receiver.packets())
        share = self.cpu_share(bridge.pid, lambda: crowd.pump(lambda: False, 1.0))
        figure(f"CPU at the descriptor limit with {self.WAITING} clients waiting: {share * 100:.1f} % of a core "
               f"(relaying the same stream before the limit: {baseline * 100:.1f} %)")
        self.assertLess(share, 0.25, "the bridge spins while no descriptor is left")

        # Meanwhile the stream is relayed and the connected clients are served.
        self.assertGreater(len(receiver.packets()), packets + 100, "the relay stalled at the limit")
        after = len(radio.arrivals("control"))
        talker.send_frequency(7_100_000)
        self.wait_block(radio, control_block(7_100_000, RATE_100K), after)
        lines = [line for line in bridge.stderr().splitlines() if "cannot accept" in line]
        self.assertEqual(len(lines), 1, f"one line per episode; {bridge.describe()}")

        waiting = [s for s in crowd.socks if crowd.messages(s) == 0]
        self.assertEqual(len(waiting), self.WAITING, "clients that were never accepted")
        for sock in [s for s in crowd.socks if crowd.messages(s) > 0][: self.LEAVING]:
            crowd.drop(sock)
        taken = crowd.pump(lambda: all(crowd.messages(s) > 0 for s in waiting), REPLY_TIMEOUT)
        figure(f"after {self.LEAVING} clients left: {sum(crowd.messages(s) > 0 for s in waiting)} of "
               f"{self.WAITING} waiting clients accepted")
        self.assertTrue(taken, "the waiting clients were not accepted once descriptors were free")
        self.assertTrue(bridge.alive(), bridge.describe())
        self.assert_stops_cleanly(bridge)

    @staticmethod
    def cpu_share(pid: int, wait) -> float:
        """The share of one core that process `pid` used while wait() ran."""
        before, start = cpu_seconds(pid), time.monotonic()
        wait()
        return (cpu_seconds(pid) - before) / (time.monotonic() - start)

    def test_soft_descriptor_limit_is_raised_to_the_hard_limit(self):
        bridge = self.bridge(descriptors=(256, 4096))
        self.started(self.radio(), bridge)
        self.assertEqual(soft_descriptor_limit(bridge.pid), 4096)


class Closing(BridgeTest):
    RUNS = 3
    FLOOD_SECONDS = 0.5
    # Datagrams are stamped as they are sent over lo, TCP segments only when
    # the kernel takes them off its queue, behind the flood (seen up to 0.9 ms
    # late in the sanitizer build): an identity message counts as sent after
    # "ss" only when it arrived this much later. The in-process test
    # ApplicationTest.NothingIsSentAfterStopEvenWithWorkPending checks the
    # control connection exactly.
    TCP_STAMP_LAG = 0.002

    def test_nothing_is_sent_after_ss_under_a_flood(self):
        totals: dict[str, int] = {}
        for run in range(self.RUNS):
            with self.subTest(run=run):
                after = self.one_run()
                for name, count in after.items():
                    totals[name] = totals.get(name, 0) + count
        figure(f"sent after \"ss\" in {self.RUNS} runs: " + ", ".join(f"{n} {k}" for k, n in totals.items()))
        self.assertEqual(sum(totals.values()), 0, totals)

    def one_run(self) -> dict[str, int]:
        receiver = DataReceiver()
        radio = FakeHiqsdr(stream=StreamSettings(count=10_000_000, size=1442, rate=0.0, pattern="zeros",
                                                 stop_on_ss=False)).start()
        try:
            return self.flood_and_close(radio, receiver)
        finally:
            radio.close()
            receiver.close()

    def flood_and_close(self, radio: FakeHiqsdr, receiver: DataReceiver) -> dict[str, int]:
        bridge = self.bridge()
        self.started(radio, bridge)
        readers = [self.client() for _ in range(2)]
        requester = self.client(read=False)
        stop = threading.Event()

        def request() -> None:
            # Frequency requests as fast as the bridge takes them.
            frequency = 1_000_000
            while not stop.is_set():
                try:
                    requester.send(frequency_request(frequency), timeout=0.5)
                except OSError:
                    return
                frequency += 1

        def reconnect() -> None:
            # A connect every 20 ms keeps the announcement running.
            while not stop.wait(0.02):
                try:
                    socket.create_connection((CLIENT_HOST, CONTROL_PORT), timeout=0.5).close()
                except OSError:
                    pass

        threads = [threading.Thread(target=request, daemon=True), threading.Thread(target=reconnect, daemon=True)]
        for thread in threads:
            thread.start()
        time.sleep(self.FLOOD_SECONDS)
        status = bridge.stop(signal.SIGTERM)
        stop.set()
        for thread in threads:
            thread.join(5.0)
        time.sleep(0.3)  # anything late would arrive now

        stops = [a for a in radio.arrivals("data") if a.payload == b"ss"]
        self.assertEqual(len(stops), 1, "one \"ss\"")
        ss = stops[0].time
        blocks = radio.arrivals("control")
        packets = receiver.packets()
        # The flood was on: requests became blocks and the stream was relayed.
        self.assertGreater(sum(1 for a in blocks if a.time < ss), 10, "too few control blocks before \"ss\"")
        self.assertGreater(sum(1 for p in packets if p.time < ss), 100, "too few packets before \"ss\"")
        after = {
            "datagrams to the radio's data port": sum(1 for a in radio.arrivals("data") if a.time > ss),
            "control blocks": sum(1 for a in blocks if a.time > ss),
            "relayed packets": sum(1 for p in packets if p.time > ss),
            "identity messages": sum(1 for c in readers for m in c.messages()
                                     if m.time > ss + self.TCP_STAMP_LAG),
        }
        self.assertEqual(status, 0, f"{after}; {bridge.describe()}")
        return after


class ConnectCloseCycles(BridgeTest):
    CYCLES = 10_000
    WARM_UP = 1_000
    TIME_LIMIT = 90.0
    # A small quarantine keeps ASan's own memory use near the program's.
    ASAN = ":".join(o for o in (os.environ.get("ASAN_OPTIONS", ""), "quarantine_size_mb=1") if o)

    def cycle(self, index: int) -> None:
        sock = socket.create_connection((CLIENT_HOST, CONTROL_PORT), timeout=2.0)
        kind = index % 4
        if kind in (1, 2):
            sock.send(frequency_request(7_000_000 + index)[: 3 + index % 5])   # cut mid-request
        if kind in (2, 3):
            # Linger 0: the close is a reset.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()

    def settle(self, pid: int, want: int) -> int:
        deadline = time.monotonic() + 5.0
        while descriptors(pid) != want and time.monotonic() < deadline:
            time.sleep(0.05)
        return descriptors(pid)

    def test_10000_connect_close_cycles_leave_descriptors_and_memory_flat(self):
        radio = self.radio()
        bridge = self.bridge(env={"ASAN_OPTIONS": self.ASAN})
        self.started(radio, bridge)
        base = descriptors(bridge.pid)
        for index in range(self.WARM_UP):
            self.cycle(index)
        self.assertEqual(self.settle(bridge.pid, base), base)
        time.sleep(1.2)   # the announcement run of the warm-up ends
        fds_before, rss_before = descriptors(bridge.pid), resident_kib(bridge.pid)
        deadline = time.monotonic() + self.TIME_LIMIT
        done = 0
        while done < self.CYCLES and time.monotonic() < deadline:
            self.cycle(done)
            done += 1
        self.assertEqual(done, self.CYCLES, f"only {done} cycles in {self.TIME_LIMIT} s")
        fds_after = self.settle(bridge.pid, fds_before)
        time.sleep(1.2)
        rss_after = resident_kib(bridge.pid)
        figure(f"{self.CYCLES} connect/close cycles: descriptors {fds_before} -> {fds_after}, "
               f"resident memory {rss_before} -> {rss_after} KiB")
        self.assertEqual(fds_after, fds_before)
        # ASan's allocator moves resident memory by megabytes on its own (here
        # 40,000 cycles rose to 5 MiB above the start, then fell back by 1.8
        # MiB), so under ASan the leak check at exit in assert_stops_cleanly
        # speaks and the plain build checks the bound.
        if not has_library(bridge.pid, "libasan"):
            self.assertLess(rss_after - rss_before, 2048, "resident memory grew by 2 MiB or more")
        # Still serving.
        client = self.client()
        self.assertTrue(client.wait_messages(1, REPLY_TIMEOUT), bridge.describe())
        self.assert_stops_cleanly(bridge, radio)


if __name__ == "__main__":
    test_bridge.main(__file__)
