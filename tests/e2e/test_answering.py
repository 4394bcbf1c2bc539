#!/usr/bin/python3
"""End-to-end tests of ferrolink --answer, the answering control mode.

    test_answering.py PATH/TO/ferrolink [unittest options]

Runs in a private network namespace like test_bridge.py. Two fake clients
stand in for the two kinds of SDR-IP client software:

- StrictClient does one blocking transaction at a time, the way the
  transaction clients do: it sends a request, reads exactly one reply and
  fails on any byte it did not expect, including anything unsolicited.
- AsyncClient sends without waiting, frames whatever comes back by the
  header's length and keeps a keepalive going, the way the asynchronous
  clients do.

The fake radio streams only when a test tells it to, after the client's run
is answered, so every packet the client gets can be checked sample by
sample against the datagrams the radio sent. In this mode the bridge sends
"rr" when a client runs and "ss" when the stream ends, and "ss" at close.
"""

from __future__ import annotations

import os
import select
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

import test_bridge  # noqa: E402
from fake_hiqsdr import FakeHiqsdr, StreamSettings  # noqa: E402
from fake_sdrip_client import DataReceiver  # noqa: E402
from ferrolink_wire import (ANSWER_PORT, control_block, data_format,  # noqa: E402
                            frequency_request, message_length, packet_sequence,
                            sample_rate_setting, split_messages)
from test_bridge import REPLY_TIMEOUT, START_TIMEOUT, BridgeTest  # noqa: E402

LOCAL = "127.0.0.1"


def h(text: str) -> bytes:
    return bytes.fromhex(text)


def rate_reply(rate: int) -> bytes:
    return sample_rate_setting(rate)


def frame(buffer: bytearray) -> list[bytes]:
    """Takes every whole message off the front of `buffer`."""
    messages, rest = split_messages(bytes(buffer))
    if messages and message_length(messages[-1]) < 2:
        raise AssertionError(f"unframeable header {messages[-1][:2].hex(' ')}")
    del buffer[:len(buffer) - len(rest)]
    return messages


class StrictClient:
    """One request, one reply, nothing else: any other byte is a failure."""

    def __init__(self, test: unittest.TestCase, port: int, source: str = LOCAL):
        self.test = test
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            try:
                self.sock = socket.create_connection((LOCAL, port), timeout=REPLY_TIMEOUT,
                                                     source_address=(source, 0))
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        test.addCleanup(self.sock.close)

    def _read_exactly(self, count: int) -> bytes:
        data = b""
        deadline = time.monotonic() + REPLY_TIMEOUT
        while len(data) < count:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                piece = self.sock.recv(count - len(data))
            except socket.timeout:
                break
            if not piece:
                break
            data += piece
        return data

    def transact(self, request: bytes, reply: bytes) -> None:
        self.sock.sendall(request)
        header = self._read_exactly(2)
        self.test.assertEqual(len(header), 2, f"no reply to {request.hex(' ')}")
        body = self._read_exactly(max(0, message_length(header) - 2))
        got = header + body
        self.test.assertEqual(got.hex(" "), reply.hex(" "), f"reply to {request.hex(' ')}")

    def assert_silent(self, seconds: float) -> None:
        readable, _, _ = select.select([self.sock], [], [], seconds)
        if readable:
            self.sock.setblocking(False)
            try:
                extra = self.sock.recv(65536)
            finally:
                self.sock.setblocking(True)
            self.test.fail(f"unsolicited bytes: {extra.hex(' ')}")


class AsyncClient:
    """Sends without waiting; frames replies on a reader thread; keeps a keepalive."""

    KEEPALIVE = h("04 20 05 00")

    def __init__(self, test: unittest.TestCase, port: int):
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            try:
                self.sock = socket.create_connection((LOCAL, port), timeout=REPLY_TIMEOUT)
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        self.sock.settimeout(None)
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self.replies: list[bytes] = []
        self.keepalives_sent = 0
        self._stop = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._keeper = threading.Thread(target=self._keepalive, daemon=True)
        self._reader.start()
        self._keeper.start()
        test.addCleanup(self.close)

    def send(self, *messages: bytes) -> None:
        with self._lock:
            self.sock.sendall(b"".join(messages))

    def _keepalive(self) -> None:
        for _ in range(600):  # at most 60 s
            if self._stop.wait(0.1):
                return
            with self._lock:
                self.sock.sendall(self.KEEPALIVE)
                self.keepalives_sent += 1

    def _read(self) -> None:
        buffer = bytearray()
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            buffer += data
            with self._changed:
                self.replies.extend(frame(buffer))
                self._changed.notify_all()

    def split(self) -> tuple[list[bytes], list[bytes]]:
        """Replies to the keepalive, and all others, each in arrival order."""
        with self._lock:
            status = [r for r in self.replies if r[2:4] == b"\x05\x00"]
            others = [r for r in self.replies if r[2:4] != b"\x05\x00"]
        return status, others

    def wait_others(self, count: int, timeout: float = REPLY_TIMEOUT) -> list[bytes]:
        with self._changed:
            self._changed.wait_for(
                lambda: sum(1 for r in self.replies if r[2:4] != b"\x05\x00") >= count, timeout)
        return self.split()[1]

    def close(self) -> None:
        self._stop.set()
        self._keeper.join(2.0)
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self._reader.join(2.0)


def expected_samples(datagrams: list[bytes], wide: bool) -> bytes:
    """The samples of the radio's datagrams as a client in that format gets them."""
    out = bytearray()
    for d in datagrams:
        body = d[2: 2 + (len(d) - 2) // 6 * 6]
        if wide:
            out += body
        else:
            for at in range(0, len(body), 3):
                out += body[at + 1: at + 3]
    return bytes(out)


class LatestRr:
    """Where the bridge's last "rr" came from: the socket the stream goes to.
    The bridge sends "rr" only when a client runs, so it is looked up then."""

    def __init__(self, radio: FakeHiqsdr):
        self.radio = radio

    @property
    def source(self) -> tuple[str, int]:
        if not self.radio.wait_count("data", 1, REPLY_TIMEOUT, payload=b"rr"):
            raise AssertionError("the radio got no \"rr\"")
        return [a for a in self.radio.arrivals("data") if a.payload == b"rr"][-1].source


class AnsweringTest(BridgeTest):
    def answering_bridge(self, *extra: str):
        radio = self.radio()  # streams only when told to
        bridge = self.bridge("--answer", *extra)
        self.assertTrue(radio.wait_count("control", 1, START_TIMEOUT), bridge.describe())
        return radio, bridge, LatestRr(radio)

    def assert_stops_cleanly(self, bridge, radio=None, sig=None) -> None:
        """Exit status 0 and one "ss" at close; before it, "rr" and "ss" in turns."""
        before = [a.payload for a in radio.arrivals("data")] if radio is not None else []
        status = bridge.stop(*([sig] if sig is not None else []))
        self.assertEqual(status, 0, bridge.describe())
        if radio is None:
            return
        radio.wait_count("data", len(before) + 1, 1.0)
        time.sleep(0.1)
        data = [a.payload for a in radio.arrivals("data")]
        self.assertEqual(data[len(before):], [b"ss"], f"data port got {data}")
        self.assertEqual(before, [b"rr", b"ss"] * (len(before) // 2) + [b"rr"] * (len(before) % 2),
                         "one \"rr\" per stream, one \"ss\" when it ended")

    def stream_and_check(self, radio: FakeHiqsdr, rr, receiver: DataReceiver, wide: bool,
                         large: bool, count: int = 400, rate: float = 4000.0,
                         while_streaming=None) -> None:
        """Streams `count` datagrams and checks the client got every sample."""
        before = len(receiver.packets())
        sent_before = len(radio.sent())
        radio.stream(rr.source, StreamSettings(count=count, rate=rate, pattern="random",
                                               seed=count))
        if while_streaming is not None:
            while_streaming()
        self.assertTrue(radio.wait_streams(10.0), "the fake radio did not finish its stream")
        datagrams = [payload for _, _, payload in radio.sent()[sent_before:]]
        fmt = data_format(24 if wide else 16, large)
        header, pairs, pair_size = fmt.header, fmt.pairs, fmt.pair_size
        want_packets = count * 240 // pairs
        receiver.wait_count(before + want_packets, 5.0)
        receiver.wait_quiet(0.2, 2.0)
        packets = [p.payload for p in receiver.packets()[before:]]
        self.assertEqual(len(packets), want_packets, test_bridge.udp_drops())
        samples = bytearray()
        for index, packet in enumerate(packets):
            self.assertEqual(len(packet), fmt.size, f"packet {index}")
            self.assertEqual(packet[:2], header, f"packet {index}")
            self.assertEqual(packet_sequence(packet), index, f"packet {index}: sequence")
            samples += packet[4:]
        want = expected_samples(datagrams, wide)
        self.assertEqual(len(samples), len(want) // (pairs * pair_size) * pairs * pair_size)
        self.assertTrue(samples == want[: len(samples)], "samples lost, repeated or changed")

    def assert_no_more_packets(self, radio: FakeHiqsdr, rr, receiver: DataReceiver) -> None:
        receiver.wait_quiet(0.2, 2.0)
        before = len(receiver.packets())
        radio.stream(rr.source, StreamSettings(count=50, rate=4000.0))
        self.assertTrue(radio.wait_streams(5.0))
        time.sleep(0.2)
        self.assertEqual(len(receiver.packets()), before, "packets after the stop")


class TransactionClient(AnsweringTest):
    def test_blocking_transactions_then_16_bit_stream(self):
        radio, bridge, rr = self.answering_bridge()
        receiver = self.receiver_at(LOCAL, ANSWER_PORT)
        client = StrictClient(self, ANSWER_PORT)
        client.assert_silent(1.2)  # no identity, nothing unprompted
        steps = [
            ("04 20 01 00", "0D 00 01 00 43 6C 6F 75 64 53 44 52 00"),
            ("04 20 02 00", "0D 00 02 00 46 4C 30 30 30 30 30 31 00"),
            ("04 20 09 00", "08 00 09 00 53 44 52 03"),
            ("05 20 04 00 00", "07 00 04 00 00 64 00"),
            ("05 20 04 00 01", "07 00 04 00 01 64 00"),
            ("05 20 04 00 02", "07 00 04 00 02 64 00"),
            ("04 20 B0 00", "09 00 B0 00 00 00 00 53 07"),
            (sample_rate_setting(192_000).hex(), rate_reply(192_000).hex()),
            ("06 00 44 00 00 00", "06 00 44 00 00 00"),
            (frequency_request(7_100_000).hex(), frequency_request(7_100_000).hex()),
            ("05 20 20 00 00", frequency_request(7_100_000).hex()),
            ("06 00 38 00 00 EC", "06 00 38 00 00 EC"),
            ("05 20 38 00 00", "06 00 38 00 00 EC"),
            ("04 20 77 00", "02 00"),
            ("04 20 05 00", "05 00 05 00 0B"),
            ("08 00 18 00 80 02 00 00", "08 00 18 00 80 02 00 00"),
            ("04 20 05 00", "05 00 05 00 0C"),
        ]
        for request, reply in steps:
            client.transact(h(request), h(reply))
        # The rate set tuned the radio at once, keeping 14 MHz; the tune kept 192 k.
        self.wait_block(radio, control_block(7_100_000, 9))
        blocks = [a.payload for a in radio.arrivals("control")]
        self.assertEqual(blocks, [control_block(14_000_000, 19), control_block(14_000_000, 9),
                                  control_block(7_100_000, 9)])

        self.stream_and_check(radio, rr, receiver, wide=False, large=True)
        client.transact(h("08 00 18 00 00 01 00 00"), h("08 00 18 00 00 01 00 00"))
        self.assert_no_more_packets(radio, rr, receiver)
        client.transact(h("04 20 18 00"), h("08 00 18 00 00 01 00 00"))
        client.assert_silent(0.3)
        self.assertTrue(bridge.alive(), bridge.describe())
        self.assert_stops_cleanly(bridge, radio)

    def receiver_at(self, host: str, port: int) -> DataReceiver:
        receiver = DataReceiver(host, port)
        self.addCleanup(receiver.close)
        return receiver


class AsynchronousClient(AnsweringTest):
    def test_keepalive_run_tune_stop_with_small_24_bit_packets(self):
        port = 50123
        radio, bridge, rr = self.answering_bridge("--port", str(port))
        receiver = DataReceiver(LOCAL, port)
        self.addCleanup(receiver.close)
        client = AsyncClient(self, port)
        connect = [h("04 20 01 00"), h("04 20 02 00"), h("05 20 04 00 00"), h("05 20 04 00 01"),
                   h("05 40 20 00 00")]
        run = [frequency_request(14_074_000), frequency_request(14_074_000, channel=1), h("05 00 19 00 00"),
               h("06 00 44 00 00 00"), h("06 00 8A 00 00 03"), h("06 00 B4 00 00 00"),
               h("06 00 B6 00 00 00"), sample_rate_setting(48_000), h("05 00 C4 00 01"),
               h("08 00 18 00 80 02 80 00"), h("06 00 38 00 00 00")]
        client.send(*connect, *run)
        want = [h("0D 00 01 00 43 6C 6F 75 64 53 44 52 00"), h("0D 00 02 00 46 4C 30 30 30 30 30 31 00"),
                h("07 00 04 00 00 64 00"), h("07 00 04 00 01 64 00"),
                h("15 40 20 00 00 01 00 00 00 00 00 00 80 A9 03 00 00 00 00 00 00"),
                frequency_request(14_074_000), frequency_request(14_074_000, channel=1), h("05 00 19 00 00"),
                h("06 00 44 00 00 00"), h("06 00 8A 00 00 03"), h("06 00 B4 00 00 00"),
                h("06 00 B6 00 00 00"), rate_reply(48_000), h("05 00 C4 00 01"),
                h("08 00 18 00 80 02 80 00"), h("06 00 38 00 00 00")]
        self.assertEqual([r.hex(" ") for r in client.wait_others(len(want))], [r.hex(" ") for r in want])
        self.wait_block(radio, control_block(14_074_000, 39))

        def tune_meanwhile():
            client.send(frequency_request(7_074_000))

        self.stream_and_check(radio, rr, receiver, wide=True, large=False, count=600,
                              while_streaming=tune_meanwhile)
        self.wait_block(radio, control_block(7_074_000, 39))
        client.send(h("08 00 18 00 80 01 00 00"))
        others = client.wait_others(len(want) + 2)
        self.assertEqual([r.hex(" ") for r in others[len(want):]],
                         [frequency_request(7_074_000).hex(" "), "08 00 18 00 80 01 00 00"])
        self.assert_no_more_packets(radio, rr, receiver)

        time.sleep(0.3)
        status, _ = client.split()
        self.assertGreaterEqual(len(status), 5, "keepalives went unanswered")
        self.assertEqual(set(s.hex(" ") for s in status) - {"05 00 05 00 0b", "05 00 05 00 0c"}, set())
        self.assertNotIn("ferrolink:", bridge.stderr(), bridge.describe())
        self.assert_stops_cleanly(bridge, radio)


class RateChanges(AnsweringTest):
    def test_rates_set_while_streaming_keep_the_stream_whole(self):
        """Absurd rates and rate changes mid-stream: replies say the rate
        served, and the stream goes on, numbered without a gap."""
        radio, bridge, rr = self.answering_bridge()
        receiver = DataReceiver(LOCAL, ANSWER_PORT)
        self.addCleanup(receiver.close)
        client = StrictClient(self, ANSWER_PORT)
        client.transact(sample_rate_setting(200_000), rate_reply(200_000))
        client.transact(h("08 00 18 00 80 02 00 00"), h("08 00 18 00 80 02 00 00"))
        self.wait_block(radio, control_block(14_000_000, 7))  # 240 kHz serves 200 kHz

        def change_rates():
            for asked, served in ((0, 8_000), (0xFFFFFFFF, 2_048_000), (62_500, 62_500), (200_000, 200_000)):
                client.transact(sample_rate_setting(asked), rate_reply(served))
                time.sleep(0.05)

        radio.stream(rr.source, StreamSettings(count=2000, rate=4000.0))
        change_rates()
        self.assertTrue(radio.wait_streams(10.0))
        receiver.wait_quiet(0.3, 3.0)
        packets = [p.payload for p in receiver.packets()]
        self.assertGreater(len(packets), 100)
        self.assertEqual({len(p) for p in packets}, {1028})
        self.assertEqual([packet_sequence(p) for p in packets], list(range(len(packets))), "a gap in the numbering")
        client.transact(h("04 20 05 00"), h("05 00 05 00 0C"))
        self.assertTrue(bridge.alive(), bridge.describe())
        self.assert_stops_cleanly(bridge, radio)


class StreamDestination(AnsweringTest):
    def test_only_the_port_of_0x00C5_is_used_never_its_address(self):
        radio, bridge, rr = self.answering_bridge()
        client_host, other_host, port = "127.0.0.5", "127.0.0.9", 40404
        named = DataReceiver(client_host, port)
        elsewhere = DataReceiver(other_host, port)
        default = DataReceiver(client_host, ANSWER_PORT)
        for receiver in (named, elsewhere, default):
            self.addCleanup(receiver.close)
        client = StrictClient(self, ANSWER_PORT, source=client_host)
        aim = h("0A 00 C5 00 09 00 00 7F") + struct.pack("<H", port)  # 127.0.0.9, least significant first
        client.transact(aim, aim)
        client.transact(h("08 00 18 00 80 02 80 00"), h("08 00 18 00 80 02 80 00"))
        self.stream_and_check(radio, rr, named, wide=True, large=True, count=100)
        self.assertEqual((len(elsewhere.packets()), len(default.packets())), (0, 0))


class SeveralClients(AnsweringTest):
    def test_each_run_has_its_own_stream_and_bad_clients_cost_only_themselves(self):
        radio, bridge, rr = self.answering_bridge()
        first_rx = DataReceiver("127.0.0.2", ANSWER_PORT)
        second_rx = DataReceiver("127.0.0.3", ANSWER_PORT)
        for receiver in (first_rx, second_rx):
            self.addCleanup(receiver.close)
        first = StrictClient(self, ANSWER_PORT, source="127.0.0.2")
        second = StrictClient(self, ANSWER_PORT, source="127.0.0.3")

        # A header and then nothing, and a header of length 1, meanwhile.
        stalled = socket.create_connection((LOCAL, ANSWER_PORT), timeout=REPLY_TIMEOUT)
        self.addCleanup(stalled.close)
        stalled.sendall(h("00 00") + bytes(100))
        broken = socket.create_connection((LOCAL, ANSWER_PORT), timeout=REPLY_TIMEOUT)
        self.addCleanup(broken.close)
        broken.sendall(h("04 20 05 00 01 00 04 20 05 00"))
        got = b""
        for _ in range(10):  # bounded: a reply, then the end of the connection
            try:
                piece = broken.recv(100)
            except ConnectionResetError:
                break
            if not piece:
                break
            got += piece
        else:
            self.fail("the unframeable client was not disconnected")
        self.assertEqual(got, h("05 00 05 00 0B"), "answered up to the bad header, then nothing")
        lines = [line for line in bridge.stderr().splitlines() if "cannot be framed" in line]
        self.assertEqual(len(lines), 1, bridge.describe())

        first.transact(h("08 00 18 00 80 02 00 00"), h("08 00 18 00 80 02 00 00"))
        self.stream_and_check(radio, rr, first_rx, wide=False, large=True, count=100)
        second.transact(h("05 00 C4 00 01"), h("05 00 C4 00 01"))
        second.transact(h("08 00 18 00 80 02 00 00"), h("08 00 18 00 80 02 00 00"))
        first.transact(h("04 20 05 00"), h("05 00 05 00 0C"))  # still streaming

        # Both at the radio's 96 kHz and 14 MHz: the radio widens to 192 kHz
        # and each gets its 96,000 samples a second, in its own format.
        counts = [len(first_rx.packets()), len(second_rx.packets())]
        radio.stream(rr.source, StreamSettings(count=400, rate=4000.0, pattern="random", seed=7))
        self.assertTrue(radio.wait_streams(10.0), "the fake radio did not finish its stream")
        first_rx.wait_quiet(0.2, 2.0)
        second_rx.wait_quiet(0.2, 2.0)
        pairs = 400 * 240 // 2  # the radio's pairs at half the radio's rate
        for receiver, (pairs_per_packet, size), before in ((first_rx, (256, 1028), counts[0]),
                                                           (second_rx, (128, 516), counts[1])):
            got = receiver.packets()[before:]
            self.assertTrue(all(len(p.payload) == size for p in got), bridge.describe())
            self.assertGreater(len(got) * pairs_per_packet, 0.8 * pairs, bridge.describe())
            self.assertLessEqual(len(got) * pairs_per_packet, pairs + pairs_per_packet, bridge.describe())

        second.sock.close()  # its disconnect ends its stream only
        time.sleep(0.2)
        second_count = len(second_rx.packets())
        first_count = len(first_rx.packets())
        radio.stream(rr.source, StreamSettings(count=100, rate=4000.0))
        self.assertTrue(radio.wait_streams(5.0))
        first_rx.wait_quiet(0.2, 2.0)
        self.assertEqual(len(second_rx.packets()), second_count, "packets after its disconnect")
        self.assertGreater(len(first_rx.packets()) - first_count, 80, "the first client's stream went on")
        first.transact(h("04 20 05 00"), h("05 00 05 00 0C"))
        first.transact(h("08 00 18 00 80 01 00 00"), h("08 00 18 00 80 01 00 00"))
        self.assert_no_more_packets(radio, rr, first_rx)
        first.assert_silent(0.2)
        self.assertTrue(bridge.alive(), bridge.describe())
        self.assert_stops_cleanly(bridge, radio)


if __name__ == "__main__":
    test_bridge.main(__file__)
