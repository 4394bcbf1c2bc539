#!/usr/bin/python3
"""End-to-end tests of what ferrolink --answer does as a receiver on the network.

    test_receiver.py PATH/TO/ferrolink [unittest options]

Runs in a private network namespace like test_bridge.py:

- The radio streams only while a client runs: "rr" when its run comes (after
  the blocks of its frequency and rate), "ss" when the stream ends.
- A radio switched on 3 s after the bridge, and one that restarts in the
  middle of a stream (tests/fakes/fake_hiqsdr.py switched off and on), are
  asked again until they stream.
- Discovery, from a client whose sockets live in a second namespace joined
  to the bridge's by a veth pair (the client 10.77.0.2/24, the bridge's side
  10.77.0.1/24), and from the bridge's own namespace over lo: the answer
  names the address the request came in for, goes to the asker's port 48322
  only, and malformed requests and floods get nothing or little; with
  --receivers 2, one answer per control port, each with its own serial.
"""

from __future__ import annotations

import os
import re
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

import test_bridge  # noqa: E402
from fake_hiqsdr import FakeHiqsdr, StreamSettings  # noqa: E402
from fake_sdrip_client import DataReceiver  # noqa: E402
from ferrolink_wire import (ANSWER_PORT, DISCOVERY_ANSWER_OP, DISCOVERY_ANSWER_PORT,  # noqa: E402
                            DISCOVERY_REQUEST, DISCOVERY_REQUEST_PORT, RADIO_HOST, RECEIVER_NAME,
                            STOP_MESSAGE, DiscoveryAnswer, control_block, decode_discovery,
                            discovery_message, frequency_request, receiver_serial, run_message,
                            sample_rate_setting)
from test_answering import LOCAL, StrictClient  # noqa: E402
from test_bridge import REPLY_TIMEOUT, START_TIMEOUT, BridgeTest, inet_sockets  # noqa: E402

IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
QUIET = f"ferrolink: the radio at {RADIO_HOST} sends nothing; asking it again every second"
BACK = f"radio {RADIO_HOST} sends again"  # an event: after its time stamp
RR, SS = b"rr", b"ss"


STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")


def log_lines(text: str) -> list[str]:
    """The lines on standard error without their time stamps."""
    return [STAMP.sub("", line, count=1) for line in text.splitlines()]


def radio_lines(text: str) -> list[str]:
    """Lines about the radio's data, not its start, tuning or rate."""
    return [line for line in log_lines(text) if "sends" in line]


class ReceiverTest(BridgeTest):
    def wait_said(self, bridge, line: str, timeout: float) -> None:
        deadline = time.monotonic() + timeout
        while line not in log_lines(bridge.stderr()):
            self.assertLess(time.monotonic(), deadline, f"never said {line!r}; {bridge.describe()}")
            time.sleep(0.05)

    def run_client(self, frequency: int, rate: int, served: int) -> StrictClient:
        """A client that tunes, sets the rate and runs with 16-bit samples."""
        client = StrictClient(self, ANSWER_PORT)
        client.transact(frequency_request(frequency), frequency_request(frequency))
        client.transact(sample_rate_setting(rate), sample_rate_setting(served))
        client.transact(run_message(16), run_message(16))
        return client


class StreamWhileAClientRuns(ReceiverTest):
    def test_rr_on_a_run_after_its_blocks_and_ss_when_the_stream_ends(self):
        radio = self.radio()  # streams only when told to
        bridge = self.bridge("--answer")
        self.assertTrue(radio.wait_count("control", 1, START_TIMEOUT), bridge.describe())
        self.assertFalse(radio.wait_count("data", 1, 1.5), "\"rr\" with no client running")

        client = self.run_client(7_100_000, 200_000, 200_000)  # served from 240 kHz
        self.assertTrue(radio.wait_count("data", 1, REPLY_TIMEOUT, payload=RR))
        blocks = radio.arrivals("control")
        rr = radio.arrivals("data")[0]
        want = control_block(7_100_000, 7)
        self.assertEqual(blocks[-1].payload, want)
        self.assertLess(blocks[-1].time, rr.time, "the client's block reaches the radio before \"rr\"")

        client.transact(STOP_MESSAGE, STOP_MESSAGE)
        self.assertTrue(radio.wait_count("data", 1, REPLY_TIMEOUT, payload=SS))
        client.transact(run_message(16), run_message(16))
        self.assertTrue(radio.wait_count("data", 2, REPLY_TIMEOUT, payload=RR))
        client.sock.close()  # its disconnect ends the stream
        self.assertTrue(radio.wait_count("data", 2, REPLY_TIMEOUT, payload=SS))
        self.assertEqual(bridge.stop(), 0, bridge.describe())
        self.assertTrue(radio.wait_count("data", 3, REPLY_TIMEOUT, payload=SS))
        time.sleep(0.1)
        self.assertEqual([a.payload for a in radio.arrivals("data")], [RR, SS, RR, SS, SS])
        self.assertNotIn("ferrolink:", bridge.stderr(), bridge.describe())


class RadioComesLate(ReceiverTest):
    def test_a_radio_switched_on_3_s_after_serves_the_client_that_ran_first(self):
        started = time.monotonic()
        bridge = self.bridge("--answer")
        receiver = DataReceiver(LOCAL, ANSWER_PORT)
        self.addCleanup(receiver.close)
        client = self.run_client(7_100_000, 200_000, 200_000)  # served from 240 kHz
        time.sleep(max(0.0, started + 3.0 - time.monotonic()))
        self.wait_said(bridge, QUIET, START_TIMEOUT)  # it has been asking for a while
        radio = self.radio(count=20_000, rate=2000.0, one_stream=True)

        self.assertTrue(receiver.wait_count(200, 5.0), f"no stream; {bridge.describe()}")
        self.wait_said(bridge, BACK, 3.0)
        rr = radio.arrivals("data")[0]
        self.assertEqual(rr.payload, RR)
        blocks = [a for a in radio.arrivals("control") if a.time < rr.time]
        self.assertTrue(blocks, "no control block before the first \"rr\"")
        self.assertEqual(blocks[-1].payload, control_block(7_100_000, 7), "the block in force, asked again")

        client.transact(STOP_MESSAGE, STOP_MESSAGE)
        self.assertTrue(radio.wait_count("data", 1, REPLY_TIMEOUT, payload=SS))
        self.assertEqual(bridge.stop(), 0, bridge.describe())
        self.assertEqual(radio_lines(bridge.stderr()), [QUIET, BACK], bridge.describe())


class RadioRestarts(ReceiverTest):
    def test_a_radio_that_restarts_mid_stream_is_asked_again_until_it_streams(self):
        radio = self.radio(count=100_000, rate=2000.0, one_stream=True)
        bridge = self.bridge("--answer")
        self.assertTrue(radio.wait_count("control", 1, START_TIMEOUT), bridge.describe())
        receiver = DataReceiver(LOCAL, ANSWER_PORT)
        self.addCleanup(receiver.close)
        client = self.run_client(14_074_000, 48_000, 48_000)
        self.assertTrue(receiver.wait_count(100, 5.0), f"no stream; {bridge.describe()}")

        radio.power(False)
        off = time.time()
        self.wait_said(bridge, QUIET, REPLY_TIMEOUT)
        time.sleep(1.2)  # a retry or two while it is off
        radio.power(True)
        on = time.time()
        before = len(receiver.packets())
        self.assertTrue(receiver.wait_count(before + 100, 5.0), f"no stream after the restart; {bridge.describe()}")
        self.wait_said(bridge, BACK, 3.0)

        want = control_block(14_074_000, 39)
        data = radio.arrivals("data")
        while_off = [a for a in data if a.time > off and not a.powered]
        self.assertTrue(all(a.payload == RR for a in while_off), [a.payload for a in while_off])
        self.assertLessEqual(len(while_off), (on - off) + 1, "more than one \"rr\" a second")
        rr = [a for a in data if a.time > on and a.payload == RR][0]
        blocks = [a for a in radio.arrivals("control") if a.time > off]
        self.assertTrue(blocks and {a.payload for a in blocks} == {want}, [a.payload.hex(" ") for a in blocks])
        self.assertTrue([a for a in blocks if on < a.time < rr.time], "the block in force before \"rr\"")
        self.assertEqual(len([a for a in data if a.time > on and a.payload == RR]), 1)

        client.transact(STOP_MESSAGE, STOP_MESSAGE)
        self.assertEqual(bridge.stop(), 0, bridge.describe())
        self.assertEqual(radio_lines(bridge.stderr()), [QUIET, BACK], bridge.describe())
        # The restarted radio numbers its datagrams from 0 again: a new
        # start after the "rr" that woke it, not a gap.
        self.assertEqual([line for line in log_lines(bridge.stderr()) if line.startswith("ferrolink: lost ")], [],
                         bridge.describe())


def make_client_namespace(test: unittest.TestCase) -> tuple[socket.socket, socket.socket]:
    """A discovery client's two sockets in a namespace of their own, joined to
    this one by a veth pair: 10.77.0.2/24 there (its default route), 10.77.0.1/24
    here. The listening socket is bound to 0.0.0.0:48322, as the clients' are; the
    other sends from a port of its own, with SO_BROADCAST. A helper process makes
    them there and hands them over on a Unix socket."""
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
    test.addCleanup(ours.close)
    maker = (
        "import socket, sys\n"
        "rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        f"rx.setsockopt(socket.IPPROTO_IP, {IP_PKTINFO}, 1)\n"
        f"rx.bind(('0.0.0.0', {DISCOVERY_ANSWER_PORT}))\n"
        "tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "tx.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)\n"
        "tx.bind(('0.0.0.0', 0))\n"
        "socket.send_fds(socket.socket(fileno=int(sys.argv[1])), [b'x'], [rx.fileno(), tx.fileno()])\n")
    setup = ("echo up; read go; ip link set lo up && ip addr add 10.77.0.2/24 brd + dev v0 && "
             "ip link set v0 up && ip route add default dev v0 && exec \"$0\" -c \"$1\" \"$2\"")
    helper = subprocess.Popen(["unshare", "--net", "--", "sh", "-c", setup, sys.executable, maker,
                               str(theirs.fileno())], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              pass_fds=[theirs.fileno()], text=True)
    theirs.close()
    try:
        test.assertEqual(helper.stdout.readline().strip(), "up")
        for command in (f"ip link add v1 type veth peer name v0 netns {helper.pid}",
                        "ip addr add 10.77.0.1/24 brd + dev v1", "ip link set v1 up"):
            subprocess.run(command.split(), check=True, timeout=10)
        # Gone with the other namespace once its sockets are closed; else now.
        test.addCleanup(subprocess.run, ["ip", "link", "del", "v1"], stderr=subprocess.DEVNULL, timeout=10)
        helper.stdin.write("go\n")
        helper.stdin.flush()
        ours.settimeout(10.0)
        _, fds, _, _ = socket.recv_fds(ours, 16, 2)
    finally:
        helper.stdin.close()
        helper.stdout.close()
        helper.wait(10)
    sockets = (socket.socket(fileno=fds[0]), socket.socket(fileno=fds[1]))
    for sock in sockets:
        test.addCleanup(sock.close)
    return sockets


class Asker:
    """A discovery client: requests from `tx`, answers collected on `rx` (port 48322)."""

    def __init__(self, rx: socket.socket, tx: socket.socket):
        self.rx, self.tx = rx, tx

    def send(self, data: bytes, destination: str) -> None:
        self.tx.sendto(data, (destination, DISCOVERY_REQUEST_PORT))

    def collect(self, window: float) -> list[tuple[DiscoveryAnswer | None, str]]:
        """What arrives within `window` seconds: the decoded answer and the address it was sent to."""
        got = []
        end = time.monotonic() + window
        while (left := end - time.monotonic()) > 0:
            self.rx.settimeout(left)
            try:
                data, ancillary, _, _ = self.rx.recvmsg(4096, socket.CMSG_SPACE(12))
            except socket.timeout:
                break
            to = "?"
            for level, kind, value in ancillary:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                    to = socket.inet_ntoa(value[8:12])
            got.append((decode_discovery(data), to))
        return got

    def ask(self, destination: str, data: bytes = DISCOVERY_REQUEST, window: float = 0.5):
        self.send(data, destination)
        return self.collect(window)


class DiscoveryTest(ReceiverTest):
    """A bridge started with BRIDGE_ARGS, and two askers: `remote` in a
    namespace of its own over a veth pair, `local` on lo."""
    BRIDGE_ARGS: tuple[str, ...] = ()

    def setUp(self):
        self.bridge_process = self.bridge(*self.BRIDGE_ARGS)
        # The lo layout: a broadcast from this namespace goes out on lo.
        subprocess.run("ip route add 255.255.255.255/32 dev lo src 127.0.0.1".split(), check=True, timeout=10)
        self.addCleanup(subprocess.run, "ip route del 255.255.255.255/32 dev lo".split(), timeout=10)
        self.remote = Asker(*make_client_namespace(self))
        rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        rx.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        rx.bind(("0.0.0.0", DISCOVERY_ANSWER_PORT))
        tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        tx.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        for sock in (rx, tx):
            self.addCleanup(sock.close)
        self.local = Asker(rx, tx)
        # Listening once it answers.
        deadline = time.monotonic() + START_TIMEOUT
        while not self.local.ask("127.0.0.1", window=0.2):
            self.assertLess(time.monotonic(), deadline, self.bridge_process.describe())
        time.sleep(1.1)  # the answer allowance whole again


class Discovery(DiscoveryTest):
    BRIDGE_ARGS = ("--answer", "--port", "50123")

    def answer(self, address: str) -> DiscoveryAnswer:
        return DiscoveryAnswer(88, 88, DISCOVERY_ANSWER_OP, "CloudSDR", "FL000001", address, 50123)

    def test_the_answer_names_the_address_the_request_came_in_for(self):
        rows = [  # name, asker, destination, address in the answer, address the answer went to
            ("broadcast over the veth pair", self.remote, "255.255.255.255", "10.77.0.1", "10.77.0.2"),
            ("the subnet's broadcast", self.remote, "10.77.0.255", "10.77.0.1", "10.77.0.2"),
            ("unicast", self.remote, "10.77.0.1", "10.77.0.1", "10.77.0.2"),
            ("broadcast on lo", self.local, "255.255.255.255", "127.0.0.1", "127.0.0.1"),
            ("unicast to another local address", self.local, RADIO_HOST, RADIO_HOST, RADIO_HOST),
        ]
        for name, asker, destination, named, to in rows:
            with self.subTest(name):
                self.assertEqual(asker.ask(destination), [(self.answer(named), to)])
        sockets = inet_sockets(self.bridge_process.pid)
        self.assertIn({"proto": "udp", "local": ("0.0.0.0", DISCOVERY_REQUEST_PORT), "remote": ("0.0.0.0", 0),
                       "state": "07"}, sockets)

    def test_malformed_requests_are_ignored_and_a_flood_gets_little(self):
        bad = [
            ("empty", b""),
            ("one byte", b"\x38"),
            ("55 bytes", discovery_message(size=55)),
            ("57 bytes", discovery_message(size=57)),
            ("length field 57", discovery_message(length=57)),
            ("length field 0", discovery_message(length=0)),
            ("key 5A A6", b"\x38\x00\x5a\xa6" + DISCOVERY_REQUEST[4:]),
            ("an answer", discovery_message(op=DISCOVERY_ANSWER_OP)),
            ("a set", discovery_message(op=2)),
            ("operation 3", discovery_message(op=3)),
            ("the bridge's own answer", discovery_message(DISCOVERY_ANSWER_OP, 88, "CloudSDR", "FL000001",
                                                          "10.77.0.1", 50123)),
        ]
        for name, data in bad:
            self.remote.send(data, "10.77.0.1")
        self.assertEqual(self.remote.collect(0.5), [], "an answer to a malformed request")
        self.assertEqual(len(self.remote.ask("10.77.0.1")), 1, "a good request after them")

        # gr-osmosdr's pair of requests, 110 ms apart: both answered.
        time.sleep(1.1)
        self.remote.send(DISCOVERY_REQUEST, "255.255.255.255")
        time.sleep(0.11)
        self.assertEqual(len(self.remote.ask("255.255.255.255")), 2)

        # 2,000 requests as fast as they go, from one source.
        time.sleep(1.1)
        began = time.monotonic()
        for _ in range(2000):
            self.remote.send(DISCOVERY_REQUEST, "10.77.0.1")
        took = time.monotonic() - began
        answers = self.remote.collect(1.0)
        self.assertGreaterEqual(len(answers), 4)
        self.assertLessEqual(len(answers), 4 + int(took / 0.25) + 1, f"{len(answers)} answers in {took:.3f} s")
        client = StrictClient(self, 50123)  # the control port still answers
        client.transact(bytes.fromhex("04 20 05 00"), bytes.fromhex("05 00 05 00 0B"))
        time.sleep(1.1)
        self.assertEqual(len(self.remote.ask("10.77.0.1")), 1, "answered again after the flood")
        self.assertTrue(self.bridge_process.alive(), self.bridge_process.describe())


class SeveralReceivers(DiscoveryTest):
    BRIDGE_ARGS = ("--answer", "--port", "50123", "--receivers", "2")

    def test_each_control_port_is_found_with_its_own_serial(self):
        def answer(index: int, address: str) -> DiscoveryAnswer:
            return DiscoveryAnswer(88, 88, DISCOVERY_ANSWER_OP, RECEIVER_NAME, receiver_serial(index), address,
                                   50123 + index)

        rows = [  # name, asker, destination, address in the answers, address the answers went to
            ("broadcast over the veth pair", self.remote, "255.255.255.255", "10.77.0.1", "10.77.0.2"),
            ("unicast on lo", self.local, "127.0.0.1", "127.0.0.1", "127.0.0.1"),
        ]
        for name, asker, destination, named, to in rows:
            with self.subTest(name):
                self.assertEqual(asker.ask(destination), [(answer(0, named), to), (answer(1, named), to)])
        self.assertEqual([receiver_serial(0), receiver_serial(1)], ["FL000001", "FL000002"])
        # Both ports take clients and answer them.
        listening = [s["local"] for s in inet_sockets(self.bridge_process.pid)
                     if s["proto"] == "tcp" and s["state"] == "0A"]
        self.assertEqual(sorted(listening), [("0.0.0.0", 50123), ("0.0.0.0", 50124)])
        for port in (50123, 50124):
            with self.subTest(port=port):
                client = StrictClient(self, port)
                client.transact(bytes.fromhex("04 20 05 00"), bytes.fromhex("05 00 05 00 0B"))


class NoDiscovery(ReceiverTest):
    def test_no_discovery_binds_nothing_and_answers_nothing(self):
        bridge = self.bridge("--answer", "--no-discovery")
        StrictClient(self, ANSWER_PORT)  # it listens on its control port by now
        sockets = inet_sockets(bridge.pid)
        self.assertEqual([s for s in sockets if s["local"][1] == DISCOVERY_REQUEST_PORT], [], sockets)
        rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(rx.close)
        rx.bind(("127.0.0.1", DISCOVERY_ANSWER_PORT))
        rx.sendto(DISCOVERY_REQUEST, ("127.0.0.1", DISCOVERY_REQUEST_PORT))
        rx.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            rx.recv(4096)


if __name__ == "__main__":
    test_bridge.main(__file__)
