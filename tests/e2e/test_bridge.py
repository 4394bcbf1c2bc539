#!/usr/bin/python3
"""End-to-end tests of the ferrolink executable.

    test_bridge.py PATH/TO/ferrolink [unittest options]

The program re-executes itself in a private network namespace (see netns.py)
where 192.168.2.196 sits on lo, so the bridge's built-in addresses reach the
fake radio of tests/fakes/fake_hiqsdr.py and never the real network. Each test
starts its own bridge process (QT_QPA_PLATFORM=offscreen), drives it with the
fakes in this process, and ends it by its PID. Every wait has a time limit.
"""

from __future__ import annotations

import os
import random
import resource
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

import netns  # noqa: E402
from fake_hiqsdr import FakeHiqsdr, StreamSettings, make_datagram  # noqa: E402
from fake_sdrip_client import (ControlClient, DataReceiver, compare_packets,  # noqa: E402
                               expected_packets)
from ferrolink_wire import (CLIENT_HOST, IDENTITY, RADIO_CONTROL_PORT, RADIO_DATA_PORT,  # noqa: E402
                            RADIO_HOST, SDRIP_CONTROL_PORT as CONTROL_PORT, control_block,
                            frequency_request)

EXECUTABLE = ""

# Generous limits: the sanitizer build starts and runs several times slower.
# FERROLINK_E2E_SLOW multiplies them, e.g. for a bridge under valgrind.
SLOW = float(os.environ.get("FERROLINK_E2E_SLOW", "1"))
START_TIMEOUT = 15.0 * SLOW
REPLY_TIMEOUT = 5.0 * SLOW
EXIT_TIMEOUT = 10.0 * SLOW

RATE_100K = 0x13
START_BLOCK = bytes.fromhex("53 74 AB AA 2A 1D AB AA 2A 1D 06 06 13 04 00 00 00 00 00 00 00 00")
BLOCK_7100000 = bytes.fromhex("53 74 AB AA CA 0E AB AA CA 0E 06 06 13 04 00 00 00 00 00 00 00 00")
RADIO_DATA = (RADIO_HOST, RADIO_DATA_PORT)


def inet_sockets(pid: int) -> list[dict]:
    """The TCP and UDP sockets (IPv4 and IPv6) that process `pid` holds, from /proc."""
    inodes = set()
    fd_dir = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = []
    for proto in ("tcp", "udp", "tcp6", "udp6"):
        with open(f"/proc/net/{proto}") as table:
            next(table)
            for line in table:
                fields = line.split()
                if fields[9] in inodes:
                    found.append({"proto": proto, "local": _address(fields[1]),
                                  "remote": _address(fields[2]), "state": fields[3]})
    return found


def udp_drops() -> str:
    """Datagrams the kernel dropped per UDP socket of this namespace, for failure messages."""
    with open("/proc/net/udp") as table:
        next(table)
        rows = [line.split() for line in table]
    return "UDP drops: " + ", ".join(
        f"{_address(f[1])[0]}:{_address(f[1])[1]}->{_address(f[2])[0]}:{_address(f[2])[1]} {f[12]}"
        for f in rows)


def _address(text: str) -> tuple[str, int]:
    host, port = text.split(":")
    if len(host) == 8:
        return socket.inet_ntoa(struct.pack("=I", int(host, 16))), int(port, 16)
    return host, int(port, 16)


class Bridge:
    """One ferrolink process; ended by its PID when the test is cleaned up.

    `descriptors` sets its RLIMIT_NOFILE, soft and hard alike; `env` adds to
    its environment and `unset` takes variables out of it. The environment
    variable FERROLINK_E2E_WRAP, if set, is a command put in front of the
    executable (for instance valgrind); it must run the program in its own
    process, as valgrind does.
    """

    def __init__(self, test: unittest.TestCase, *args: str, descriptors: tuple[int, int] | None = None,
                 env: dict[str, str] | None = None, unset: tuple[str, ...] = ()):
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        runtime = tempfile.mkdtemp(prefix="ferrolink-e2e-")
        os.chmod(runtime, 0o700)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime, **(env or {}))
        for name in unset:
            env.pop(name, None)
        self.args = args
        wrap = shlex.split(os.environ.get("FERROLINK_E2E_WRAP", ""))
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, descriptors)) if descriptors else None
        self.proc = subprocess.Popen([*wrap, EXECUTABLE, *args], stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err, env=env, preexec_fn=limit)
        self.pid = self.proc.pid
        test.addCleanup(shutil.rmtree, runtime, ignore_errors=True)
        test.addCleanup(self.end)

    def alive(self) -> bool:
        return self.proc.poll() is None

    def stop(self, sig: int = signal.SIGTERM, timeout: float = EXIT_TIMEOUT) -> int | None:
        """Sends `sig` and waits for the exit; the exit status, or None if it did not end."""
        if self.alive():
            os.kill(self.pid, sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def end(self) -> None:
        if self.alive():
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.proc.wait(3.0)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.proc.wait(5.0)
        self._out.close()
        self._err.close()

    def stderr(self) -> str:
        return self._read(self._err)

    def stdout(self) -> str:
        return self._read(self._out)

    @staticmethod
    def _read(file) -> str:
        # The child shares this file's offset: seeking here would make its next
        # write land at the start and overwrite what it wrote before.
        fd = file.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace")

    def describe(self) -> str:
        state = "running" if self.alive() else f"exit status {self.proc.returncode}"
        return f"ferrolink {' '.join(self.args)} ({state}); stderr:\n{self.stderr() or '(empty)'}"


class BridgeTest(unittest.TestCase):
    """Helpers shared by the tests below."""

    def radio(self, **stream) -> FakeHiqsdr:
        radio = FakeHiqsdr(stream=StreamSettings(**stream)).start()
        self.addCleanup(radio.close)
        return radio

    def receiver(self) -> DataReceiver:
        receiver = DataReceiver()
        self.addCleanup(receiver.close)
        return receiver

    def assert_packets(self, got: list[bytes], want: list[bytes], note: str = "") -> None:
        problems = compare_packets(got, want)
        if problems:
            self.fail("\n".join(problems + [udp_drops()] + ([note] if note else [])))

    def bridge(self, *args: str, **options) -> Bridge:
        return Bridge(self, *args, **options)

    def started(self, radio: FakeHiqsdr, bridge: Bridge):
        """Waits for "rr" and the start-up control block; returns the "rr" arrival."""
        got = radio.wait_count("control", 1, START_TIMEOUT)
        self.assertTrue(got, f"no control block within {START_TIMEOUT} s; {bridge.describe()}")
        self.assertTrue(radio.wait_count("data", 1, REPLY_TIMEOUT), "no \"rr\" arrived")
        return radio.arrivals("data")[0]

    def client(self, read: bool = True, receive_buffer: int | None = None,
               timeout: float = START_TIMEOUT) -> ControlClient:
        """A control connection, retried until port 50 accepts it."""
        deadline = time.monotonic() + timeout
        while True:
            client = ControlClient(read=read, receive_buffer=receive_buffer)
            try:
                client.connect()
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        self.addCleanup(client.close)
        return client

    def wait_block(self, radio: FakeHiqsdr, block: bytes, after: int = 0,
                   timeout: float = REPLY_TIMEOUT) -> list[bytes]:
        """Waits for `block` among the control datagrams from number `after` on;
        returns those datagrams up to and including it."""
        def seen(arrivals):
            blocks = [a.payload for a in arrivals if a.port == "control"][after:]
            return block in blocks
        found = radio.wait_for(seen, timeout)
        blocks = [a.payload for a in radio.arrivals("control")][after:]
        self.assertTrue(found, f"control block {block.hex(' ')} not seen; got "
                               f"{[b.hex(' ') for b in blocks]}")
        return blocks[: blocks.index(block) + 1]

    def assert_stops_cleanly(self, bridge: Bridge, radio: FakeHiqsdr | None = None,
                             sig: int = signal.SIGTERM) -> None:
        status = bridge.stop(sig)
        self.assertEqual(status, 0, f"after {signal.Signals(sig).name}: {bridge.describe()}")
        if radio is not None:
            radio.wait_count("data", 1, 1.0, payload=b"ss")
            time.sleep(0.1)
            data = [a.payload for a in radio.arrivals("data")]
            self.assertEqual((data.count(b"ss"), data[-1:]), (1, [b"ss"]), f"data port got {data}")


class StartUp(BridgeTest):
    def test_rr_then_listening_then_the_100khz_block(self):
        # A prober connects to port 50 every half millisecond from before the start
        # until one connection succeeds; the kernel's receive times of the radio's
        # datagrams place "rr" and the control block around the moment of listening.
        radio = self.radio()
        attempts = []  # (time before connect, time after, succeeded)
        bridge = self.bridge()
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            before = time.time()
            try:
                probe.connect((CLIENT_HOST, CONTROL_PORT))
                attempts.append((before, time.time(), True))
                break
            except ConnectionRefusedError:
                attempts.append((before, time.time(), False))
                time.sleep(0.0005)
            finally:
                probe.close()
        self.assertTrue(attempts and attempts[-1][2], f"port 50 never listened; {bridge.describe()}")
        self.assertTrue(radio.wait_count("control", 1, START_TIMEOUT), bridge.describe())
        time.sleep(0.3)  # anything further would arrive now

        data = radio.arrivals("data")
        control = radio.arrivals("control")
        self.assertEqual([a.payload for a in data], [b"rr"], "exactly one \"rr\" on the data port")
        self.assertEqual([a.payload.hex(" ") for a in control], [START_BLOCK.hex(" ")],
                         "exactly one control block at start, 14 MHz at rate code 0x13")
        rr, block = data[0], control[0]
        accepted_by = attempts[-1][1]
        refused_after = max((a[0] for a in attempts if not a[2]), default=None)
        self.assertLess(rr.time, accepted_by, "\"rr\" must arrive before port 50 accepts")
        self.assertLess(rr.time, block.time, "\"rr\" must come before the first control block")
        if refused_after is not None:
            self.assertGreater(block.time, refused_after,
                               "the control block came while port 50 still refused connections")
        self.assertNotEqual(rr.source[1], block.source[1], "data and control use separate sockets")

        sockets = inet_sockets(bridge.pid)
        udp_remotes = sorted(s["remote"] for s in sockets if s["proto"] == "udp")
        self.assertEqual(udp_remotes, sorted([(CLIENT_HOST, 50), (RADIO_HOST, RADIO_CONTROL_PORT),
                                              (RADIO_HOST, RADIO_DATA_PORT)]),
                         f"three connected UDP sockets; found {sockets}")
        listeners = [s for s in sockets if s["state"] == "0A"]  # TCP_LISTEN
        self.assertEqual([(s["proto"], s["local"]) for s in listeners], [("tcp", ("0.0.0.0", 50))],
                         "one IPv4 listener on all addresses, port 50")
        self.assertTrue(bridge.alive(), bridge.describe())


class IdentityAnnouncement(BridgeTest):
    def check_rhythm(self, times: list[float], start: float, label: str, earliest: float = 0.03) -> None:
        first = times[0] - start
        self.assertTrue(earliest <= first <= 0.5, f"{label}: first message {first * 1000:.0f} ms after connect")
        gaps = [b - a for a, b in zip(times, times[1:])]
        for gap in gaps:
            self.assertTrue(0.02 <= gap <= 0.4, f"{label}: gaps {[round(g * 1000) for g in gaps]} ms")
        mean = sum(gaps) / len(gaps)
        self.assertTrue(0.08 <= mean <= 0.16, f"{label}: mean gap {mean * 1000:.0f} ms")

    def test_one_client_gets_ten_messages_100ms_apart(self):
        radio = self.radio()
        bridge = self.bridge()
        self.started(radio, bridge)
        client = self.client()
        self.assertTrue(client.wait_messages(10, 5.0), f"got {client.received().hex(' ')}")
        time.sleep(0.5)  # a run is ten: nothing more may follow
        messages = client.messages()
        self.assertEqual(len(client.received()), 10 * len(IDENTITY), client.received().hex(" "))
        for message in messages:
            self.assertEqual(message.payload.hex(" "), IDENTITY.hex(" "))
        self.check_rhythm([m.time for m in messages], client.connected_at, "one client")

    def test_second_client_450ms_later_extends_the_run(self):
        radio = self.radio()
        bridge = self.bridge()
        self.started(radio, bridge)
        first = self.client()
        # The run's phase starts when the bridge accepts, which a loaded machine
        # delays; connect the second client half an interval after the first
        # client's fourth message, about 450 ms into the run.
        self.assertTrue(first.wait_messages(4, 3.0), f"first got {first.received().hex(' ')}")
        time.sleep(max(0.0, first.messages()[3].time + 0.05 - time.time()))
        second = self.client()
        self.assertTrue(second.wait_messages(10, 5.0), f"second got {second.received().hex(' ')}")
        time.sleep(0.5)
        a, b = first.messages(), second.messages()
        before_second = [m for m in a if m.time < second.connected_at]
        self.assertEqual(len(b), 10, "the second client receives one full run")
        # Ticks at about 100, 200, 300 and 400 ms reach only the first client; the
        # connection at 450 ms resets the run to ten ticks, which both receive.
        self.assertEqual(len(before_second), 4,
                         f"first client's messages before the second connected: "
                         f"{[round((m.time - first.connected_at) * 1000) for m in before_second]} ms")
        self.assertEqual(len(a), 14, f"first client: {len(a)} messages")
        self.assertEqual({m.payload for m in a + b}, {IDENTITY})
        # Kernel receive times show the send order of each tick: oldest client first.
        lead = [round((y.time - x.time) * 1e6) for x, y in zip(a[4:], b)]
        self.assertTrue(all(0 <= d < 75_000 for d in lead),
                        f"each tick reaches the first client, then the second; "
                        f"second minus first per tick, microseconds: {lead}")
        # The run goes on in the first client's phase, so the second client's first
        # message may come sooner than 100 ms after its connect.
        self.check_rhythm([m.time for m in b], second.connected_at, "second client", earliest=0.0)
        # The second connection resets the count, not the timer's phase: the fifth
        # tick follows the fourth by one interval, not by one interval after the connect.
        fifth_gap = a[4].time - a[3].time
        connect_after = (second.connected_at - a[3].time) * 1000
        self.assertLess(fifth_gap, 0.13, f"4th to 5th message {fifth_gap * 1000:.0f} ms; second "
                                         f"client connected {connect_after:.0f} ms after the 4th")


class FrequencyRequests(BridgeTest):
    MARKER = 3_000_000  # ends each row: every block before it belongs to the row

    def test_requests_become_control_blocks(self):
        req = frequency_request
        rows = [
            ("7,100,000 Hz", [req(7_100_000)], [BLOCK_7100000]),
            ("two requests in one chunk", [req(1_000_000) + req(7_074_000)],
             [control_block(1_000_000, RATE_100K), control_block(7_074_000, RATE_100K)]),
            ("other message first in the chunk", [bytes.fromhex("08 00 18 00 80 02 00 00") + req(1_000_000)],
             [control_block(1_000_000, RATE_100K)]),
            ("same frequency twice", [req(7_100_000), req(7_100_000)], [BLOCK_7100000] * 2),
            ("request split over two chunks",
             [bytes.fromhex("0A 00 20 00 00 40 42"), bytes.fromhex("0F 00 00")], []),
            ("channel 1", [req(1_000_000, channel=1)], []),
            ("0x0A inside the frequency (7,000,074 Hz)", [req(7_000_074)], []),
            ("fifth frequency byte ignored (4,294,967,301 Hz)", [req(4_294_967_301)],
             [control_block(5, RATE_100K)]),
            ("2^31 Hz taken as negative", [req(2**31)], [control_block(-(2**31), RATE_100K)]),
        ]
        radio = self.radio()
        bridge = self.bridge()
        self.started(radio, bridge)
        client = self.client()
        marker = control_block(self.MARKER, RATE_100K)
        for name, chunks, want in rows:
            with self.subTest(name):
                after = len(radio.arrivals("control"))
                for chunk in chunks:
                    client.send(chunk)
                    time.sleep(0.1)  # separate chunks on the bridge's side
                client.send(req(self.MARKER))
                blocks = self.wait_block(radio, marker, after)
                self.assertEqual([b.hex(" ") for b in blocks[:-1]], [w.hex(" ") for w in want])
        self.assertTrue(bridge.alive(), bridge.describe())
        self.assertEqual(len(client.received()) % len(IDENTITY), 0)
        self.assertEqual({m.payload for m in client.messages()}, {IDENTITY},
                         "the bridge answers requests with nothing but identity messages")


class Relay(BridgeTest):
    def test_240_datagrams_give_250_packets_numbered_1_to_250(self):
        receiver = self.receiver()
        radio = self.radio(count=240, size=1442, rate=2000.0)
        bridge = self.bridge()
        rr = self.started(radio, bridge)
        self.assertTrue(radio.wait_streams(REPLY_TIMEOUT))
        receiver.wait_count(250, REPLY_TIMEOUT)
        receiver.wait_quiet(0.3, 2.0)
        sent = [payload for _, dest, payload in radio.sent() if dest == rr.source]
        self.assertEqual(len(sent), 240)
        packets = receiver.packets()
        got = [p.payload for p in packets]
        self.assert_packets(got, expected_packets(sent))
        self.assertEqual([p.sequence for p in packets], list(range(1, 251)))
        self.assertEqual(got[23][4:], got[24][4:], "the 24th datagram goes out twice")
        self.assertEqual({p.source[0] for p in packets}, {CLIENT_HOST})
        self.assertEqual(len({p.source[1] for p in packets}), 1, "all packets from one socket")

    def test_datagrams_of_odd_sizes(self):
        rows = [("3 bytes give 5", 3), ("1 byte gives 3", 1), ("empty gives nothing", 0),
                ("2 bytes give 4", 2), ("1442 bytes give 1444", 1442), ("9000 bytes", 9000),
                ("65505 bytes, the largest whose packet fits in UDP", 65505),
                ("4 bytes give 6", 4)]
        receiver = self.receiver()
        radio = self.radio()
        bridge = self.bridge()
        rr = self.started(radio, bridge)
        datagrams = [make_datagram(100 + i, size) for i, (_, size) in enumerate(rows)]
        for datagram in datagrams:
            radio.send(rr.source, datagram)
            time.sleep(0.02)
        want = expected_packets(datagrams)
        receiver.wait_count(len(want), REPLY_TIMEOUT)
        receiver.wait_quiet(0.3, 2.0)
        got = [p.payload for p in receiver.packets()]
        names = ", ".join(name for name, _ in rows)
        self.assert_packets(got, want, f"rows in order: {names}")

    def test_packets_flow_again_once_a_receiver_appears(self):
        # With nothing on UDP port 50 the sends fail (ICMP port unreachable);
        # relaying and numbering go on, and a receiver bound later gets the rest.
        radio = self.radio()
        bridge = self.bridge()
        rr = self.started(radio, bridge)
        datagrams = [make_datagram(i, 1442) for i in range(60)]
        for datagram in datagrams[:30]:
            radio.send(rr.source, datagram)
            time.sleep(0.002)
        time.sleep(0.2)
        receiver = self.receiver()
        for datagram in datagrams[30:]:
            radio.send(rr.source, datagram)
            time.sleep(0.002)
        all_packets = expected_packets(datagrams)
        want = all_packets[len(expected_packets(datagrams[:30])):]
        receiver.wait_count(len(want), REPLY_TIMEOUT)
        receiver.wait_quiet(0.3, 2.0)
        got = [p.payload for p in receiver.packets()]
        # The port-unreachable errors of the earlier sends must not cost the
        # first packet after the receiver appeared.
        self.assert_packets(got, want, bridge.describe())

    def test_datagrams_from_other_sources_are_not_relayed(self):
        receiver = self.receiver()
        radio = self.radio()
        bridge = self.bridge()
        rr = self.started(radio, bridge)
        port = rr.source[1]
        intruders = [("another port at the radio's address", (RADIO_HOST, RADIO_DATA_PORT + 2)),
                     ("the radio's port at 127.0.0.1", (CLIENT_HOST, RADIO_DATA_PORT)),
                     ("any port at 127.0.0.1", (CLIENT_HOST, 0))]
        for name, source in intruders:
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.addCleanup(sock.close)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind(source)
            for target in (RADIO_HOST, CLIENT_HOST):
                sock.sendto(make_datagram(7, 1442, "random", seed=len(name)), (target, port))
        time.sleep(0.2)
        genuine = make_datagram(0, 1442)
        radio.send(rr.source, genuine)
        receiver.wait_count(1, REPLY_TIMEOUT)
        receiver.wait_quiet(0.3, 2.0)
        got = [p.payload for p in receiver.packets()]
        self.assert_packets(got, expected_packets([genuine]),
                         f"only the datagram from {RADIO_HOST}:{RADIO_DATA_PORT} may be relayed; "
                         f"sources tried: {', '.join(n for n, _ in intruders)}")


class Shutdown(BridgeTest):
    def test_stop_signal_sends_one_ss_and_exits_0(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal.Signals(sig).name):
                receiver = DataReceiver()
                radio = FakeHiqsdr(stream=StreamSettings(count=2000, size=1442, rate=1000.0)).start()
                try:
                    bridge = self.bridge()
                    rr = self.started(radio, bridge)
                    client = self.client()
                    self.assertTrue(client.wait_messages(1, REPLY_TIMEOUT))
                    self.assertTrue(receiver.wait_count(20, REPLY_TIMEOUT), "stream not relayed")
                    status = bridge.stop(sig)
                    self.assertEqual(status, 0, bridge.describe())
                    time.sleep(0.3)
                    data = radio.arrivals("data")
                    self.assertEqual([a.payload for a in data], [b"rr", b"ss"])
                    self.assertEqual(data[1].source, rr.source, "\"ss\" leaves from the \"rr\" socket")
                    self.assertEqual(len(radio.arrivals("control")), 1, "nothing sent at shutdown")
                    self.assertTrue(client.wait_closed(REPLY_TIMEOUT), "client connection not closed")
                finally:
                    radio.close()
                    receiver.close()


class Robustness(BridgeTest):
    def test_port_50_taken(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        # Earlier tests may leave port 50 connections in TIME_WAIT.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", CONTROL_PORT))
        holder.listen(4)
        receiver = self.receiver()
        radio = self.radio(count=48, size=1442, rate=2000.0)
        bridge = self.bridge()
        self.started(radio, bridge)
        self.assertTrue(receiver.wait_count(50, REPLY_TIMEOUT), "stream not relayed without port 50")
        self.assertEqual([a.payload for a in radio.arrivals("control")], [START_BLOCK])
        self.assertTrue(bridge.alive(), bridge.describe())
        lines = [line for line in bridge.stderr().splitlines()
                 if "50" in line and "in use" in line.lower()]
        self.assertEqual(len(lines), 1, f"one line naming port 50 and the reason; {bridge.describe()}")
        # The port is still the other program's: connections reach it.
        probe = socket.create_connection((CLIENT_HOST, CONTROL_PORT), timeout=2.0)
        self.addCleanup(probe.close)
        holder.settimeout(2.0)
        accepted, _ = holder.accept()
        accepted.close()
        self.assert_stops_cleanly(bridge, radio)

    def test_client_that_never_reads_does_not_block_others(self):
        receiver = self.receiver()
        radio = self.radio(count=480, size=1442, rate=1000.0)
        bridge = self.bridge()
        self.started(radio, bridge)
        stalled = self.client(read=False, receive_buffer=2048)
        time.sleep(0.15)
        reader = self.client()
        self.assertTrue(reader.wait_messages(10, 5.0), f"reader got {len(reader.messages())} messages")
        self.assertEqual({m.payload for m in reader.messages()}, {IDENTITY})
        after = len(radio.arrivals("control"))
        reader.send_frequency(7_100_000)
        self.assertEqual(self.wait_block(radio, BLOCK_7100000, after), [BLOCK_7100000])
        self.assertTrue(receiver.wait_count(500, REPLY_TIMEOUT),
                        f"{len(receiver.packets())} of 500 packets relayed; {udp_drops()}")
        # A new connection starts another run; the stalled one is oldest in the list.
        late = self.client()
        self.assertTrue(late.wait_messages(10, 5.0), f"late client got {len(late.messages())}")
        self.assertTrue(bridge.alive(), bridge.describe())
        sys.stderr.write(f"\n  (stalled client disconnected by the bridge: {stalled.peer_closed()}) ")
        self.assert_stops_cleanly(bridge, radio)

    def test_megabyte_of_random_bytes(self):
        radio = self.radio()
        bridge = self.bridge()
        self.started(radio, bridge)
        noisy = self.client()
        blob = random.Random(20240601).randbytes(1 << 20)
        for offset in range(0, len(blob), 64 * 1024):
            noisy.send(blob[offset:offset + 64 * 1024])
        self.assertTrue(bridge.alive(), bridge.describe())
        other = self.client()
        self.assertTrue(other.wait_messages(2, REPLY_TIMEOUT), "no identity after the random bytes")
        marker = 10_123_456
        other.send_frequency(marker)
        self.wait_block(radio, control_block(marker, RATE_100K))
        self.assertTrue(noisy.wait_messages(1, REPLY_TIMEOUT))
        self.assertTrue(bridge.alive(), bridge.describe())
        self.assert_stops_cleanly(bridge, radio)

    def test_no_radio_at_start(self):
        # "rr" and the first block go nowhere (ICMP port unreachable); both UDP
        # sockets must keep working once a radio appears.
        receiver = self.receiver()
        bridge = self.bridge()
        client = self.client()
        self.assertTrue(client.wait_messages(10, 5.0), bridge.describe())
        data_port = [s["local"][1] for s in inet_sockets(bridge.pid)
                     if s["proto"] == "udp" and s["remote"] == RADIO_DATA]
        self.assertEqual(len(data_port), 1, f"sockets: {inet_sockets(bridge.pid)}")
        radio = self.radio()
        client.send_frequency(7_100_000)
        self.wait_block(radio, BLOCK_7100000)
        genuine = make_datagram(0, 1442)
        radio.send((RADIO_HOST, data_port[0]), genuine)
        receiver.wait_count(1, REPLY_TIMEOUT)
        self.assert_packets([p.payload for p in receiver.packets()],
                                         expected_packets([genuine]))
        self.assert_stops_cleanly(bridge, radio)


class CommandLine(BridgeTest):
    def test_ih_shows_the_box_and_opens_no_socket(self):
        for args in (["/ih"], ["/ih", "--more"]):
            with self.subTest(" ".join(args)):
                radio = FakeHiqsdr().start()
                try:
                    bridge = self.bridge(*args)
                    self.assertFalse(radio.wait_count("data", 1, 1.0), "\"rr\" sent with /ih")
                    self.assertTrue(bridge.alive(), f"should wait for OK; {bridge.describe()}")
                    self.assertEqual(inet_sockets(bridge.pid), [])
                    with self.assertRaises(ConnectionRefusedError):
                        socket.create_connection((CLIENT_HOST, CONTROL_PORT), timeout=1.0).close()
                    self.assertEqual(radio.arrivals(), [])
                    bridge.end()
                finally:
                    radio.close()

    def test_help_and_version_print_and_open_nothing(self):
        rows = [
            # name, arguments, exit status, standard output, standard error
            ("help", ["--help"], 0, r"Usage: ferrolink \[--answer\] \[--port N\]\n(.*\n)+", ""),
            ("short help", ["-h"], 0, r"Usage: ferrolink .*\n(.*\n)+", ""),
            ("help after other options", ["--answer", "--port", "60000", "--help"], 0,
             r"Usage: ferrolink .*\n(.*\n)+", ""),
            ("version", ["--version"], 0, r"ferrolink \d+\.\d+(\.\d+)*\n", ""),
            ("version after an unknown argument", ["x", "--version"], 0,
             r"ferrolink \d+\.\d+(\.\d+)*\n", ""),
            ("port out of range", ["--port", "65536"], 2, "", r"ferrolink: --port .*\n.*--help.*\n"),
            # A typo must not start the bridge on every address of the machine.
            ("misspelt option", ["--answer", "--listn", "127.0.0.1"], 2, "",
             r"ferrolink: unknown option --listn\n.*--help.*\n"),
            ("unknown option with a value", ["--bogus", "7"], 2, "", r"ferrolink: unknown option --bogus\n.*--help.*\n"),
            ("wrongly capitalised option", ["--Answer"], 2, "", r"ferrolink: unknown option --Answer\n.*--help.*\n"),
            ("unknown option before /ih", ["--x", "/ih"], 2, "", r"ferrolink: unknown option --x\n.*--help.*\n"),
            ("receivers in the default mode", ["--receivers", "2"], 2, "",
             r"ferrolink: --receivers works in the answering mode only .*\n.*--help.*\n"),
            ("receivers past the last port", ["--answer", "--port", "65535", "--receivers", "2"], 2, "",
             r"ferrolink: --receivers 2 from port 65535 .*\n.*--help.*\n"),
        ]
        for name, args, status, out, err in rows:
            with self.subTest(name):
                radio = FakeHiqsdr().start()
                try:
                    bridge = self.bridge(*args)
                    try:
                        code = bridge.proc.wait(EXIT_TIMEOUT)
                    except subprocess.TimeoutExpired:
                        self.fail(f"still running after {EXIT_TIMEOUT} s; {bridge.describe()}")
                    self.assertEqual(code, status, bridge.describe())
                    self.assertRegex(bridge.stdout(), rf"\A{out}\Z")
                    self.assertRegex(bridge.stderr(), rf"\A{err}\Z")
                    # Anything it had sent would be queued at the fake radio by now.
                    time.sleep(0.2)
                    self.assertEqual(radio.arrivals(), [])
                finally:
                    radio.close()

    def test_other_first_arguments_start_normally(self):
        for args in (["/IH"], ["ih"], ["/ih "], ["x", "/ih"], ["-x"]):
            with self.subTest(repr(args)):
                radio = FakeHiqsdr().start()
                try:
                    bridge = self.bridge(*args)
                    self.started(radio, bridge)
                    self.assertEqual(radio.arrivals("control")[0].payload, START_BLOCK)
                    self.assert_stops_cleanly(bridge, radio)
                finally:
                    radio.close()


def main(script: str = __file__) -> None:
    """Runs the tests of SCRIPT (this file, or one that builds on it) against
    the executable named by the first argument, in a namespace of its own."""
    global EXECUTABLE
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit(f"usage: {sys.argv[0]} PATH/TO/ferrolink [unittest options]")
    EXECUTABLE = os.path.abspath(sys.argv[1])
    if not (os.path.isfile(EXECUTABLE) and os.access(EXECUTABLE, os.X_OK)):
        sys.exit(f"end-to-end tests: no executable at {EXECUTABLE}")
    netns.enter(script)
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)


if __name__ == "__main__":
    main()
