#!/usr/bin/python3
"""Checks the fake radio and the fake client against known bytes and each other.

The bridge tests trust these fakes (tests/fakes/) to say what a correct
bridge would send, so the packets they expect are pinned to literal bytes
here, and the two fakes are run against each other in a private network
namespace (no bridge involved). The bytes they share with the tools come from
the wire module, tested on its own (tests/tools/test_wire.py).

    test_fakes.py [unittest options]
"""

from __future__ import annotations

import os
import socket
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

import netns  # noqa: E402
import fake_hiqsdr as radio_mod  # noqa: E402
import fake_sdrip_client as client_mod  # noqa: E402
import ferrolink_wire as wire  # noqa: E402


def hexbytes(text: str) -> bytes:
    return bytes.fromhex(text)


class ClientExpectations(unittest.TestCase):
    def test_expected_packets(self):
        datagrams = [radio_mod.make_datagram(i, 1442) for i in range(240)]
        packets = client_mod.expected_packets(datagrams)
        self.assertEqual(len(packets), 250)
        self.assertEqual([p[2] | p[3] << 8 for p in packets], list(range(1, 251)))
        self.assertEqual(packets[0][:8].hex(" "), "a4 85 01 00 00 00 00 00")
        self.assertEqual(packets[0][4:], datagrams[0][2:])
        # The 24th datagram goes out twice, as packets 24 and 25.
        self.assertEqual(packets[23][4:], datagrams[23][2:])
        self.assertEqual(packets[24][4:], datagrams[23][2:])
        self.assertEqual(packets[24][2:4], b"\x19\x00")
        self.assertEqual(client_mod.sequence_faults(packets), [])

        rows = [("3 bytes", b"\x10\x11\x12", "a4 85 01 00 12"),
                ("1 byte", b"\x10", "a4 85 01"),
                ("2 bytes", b"\x10\x11", "a4 85 01 00")]
        for name, datagram, want in rows:
            with self.subTest(name):
                self.assertEqual(client_mod.expected_packets([datagram])[0].hex(" "), want)
        self.assertEqual(client_mod.expected_packets([b"", b"\x01\x02\x03"]),
                         [hexbytes("a4 85 01 00 03")])

    def test_compare_packets_names_the_difference(self):
        want = client_mod.expected_packets([b"\x00\x00\x01\x02"])
        got = [hexbytes("a4 85 01 00 01 03")]
        problems = client_mod.compare_packets(got, want)
        self.assertEqual(len(problems), 1)
        self.assertIn("offset 5", problems[0])


class FakesAgainstEachOther(unittest.TestCase):
    """Needs 192.168.2.196 on lo: runs in the namespace that main() makes."""

    def test_rr_starts_a_stream_to_its_sender_and_ss_stops_it(self):
        settings = radio_mod.StreamSettings(count=2000, size=100, rate=2000.0)
        with radio_mod.FakeHiqsdr(stream=settings) as radio:
            host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.addCleanup(host.close)
            host.connect((wire.RADIO_HOST, wire.RADIO_DATA_PORT))
            host.settimeout(2.0)
            before = time.time()
            host.send(b"rr")
            received = [host.recv(65536) for _ in range(48)]
            self.assertEqual(received, [radio_mod.make_datagram(i, 100) for i in range(48)])
            host.send(b"ss")
            self.assertTrue(radio.wait_count("data", 2, 2.0))
            self.assertTrue(radio.wait_streams(2.0), "stream did not stop on ss")
            arrivals = radio.arrivals("data")
            self.assertEqual([a.payload for a in arrivals], [b"rr", b"ss"])
            self.assertEqual(arrivals[0].source, host.getsockname())
            self.assertLessEqual(before - 0.05, arrivals[0].time)
            self.assertLess(arrivals[0].time, arrivals[1].time)
            self.assertLess(len(radio.sent()), 2000)

    def test_one_stream_per_rr_and_a_restart_forgets_it(self):
        settings = radio_mod.StreamSettings(count=20000, size=100, rate=2000.0, one_stream=True)
        with radio_mod.FakeHiqsdr(stream=settings) as radio:
            host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.addCleanup(host.close)
            host.connect((wire.RADIO_HOST, wire.RADIO_DATA_PORT))

            def index(datagram: bytes) -> int:
                return int.from_bytes(datagram[2:6], "little")

            def drain(quiet: float) -> list[bytes]:
                got = []
                host.settimeout(quiet)
                for _ in range(10_000):
                    try:
                        got.append(host.recv(65536))
                    except socket.timeout:
                        break
                return got

            host.send(b"rr")
            host.settimeout(2.0)
            host.recv(65536)
            host.send(b"rr")  # while it streams: the same stream goes on
            self.assertEqual([index(d) for d in [host.recv(65536) for _ in range(20)]], list(range(1, 21)))
            radio.power(False)
            drain(0.2)
            host.send(b"rr")  # switched off: ignored
            self.assertEqual(drain(0.3), [])
            radio.power(True)
            self.assertEqual(drain(0.3), [], "a radio that restarted streams only after a new \"rr\"")
            host.send(b"rr")
            host.settimeout(2.0)
            self.assertEqual(index(host.recv(65536)), 0)
            self.assertTrue(radio.wait_count("data", 4, 2.0))
            self.assertEqual([(a.payload, a.powered) for a in radio.arrivals("data")],
                             [(b"rr", True), (b"rr", True), (b"rr", False), (b"rr", True)])

    def test_datagrams_are_numbered_as_the_radio_numbers_them_and_lost_ones_skip_their_numbers(self):
        settings = radio_mod.StreamSettings(count=300, size=20, rate=0.0, lose=((3, 2), (250, 10)))
        with radio_mod.FakeHiqsdr(stream=settings) as radio:
            host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.addCleanup(host.close)
            host.connect((wire.RADIO_HOST, wire.RADIO_DATA_PORT))
            host.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
            host.settimeout(2.0)

            def stream() -> list[bytes]:
                host.send(b"rr")
                got = [host.recv(65536) for _ in range(288)]
                self.assertTrue(radio.wait_streams(2.0))
                return got

            first = stream()
            kept = [i for i in range(300) if not (3 <= i < 5 or 250 <= i < 260)]
            self.assertEqual([d[0] for d in first], [i & 0xFF for i in kept], "numbers of the lost ones skipped")
            self.assertEqual({d[1] for d in first}, {0}, "status byte")
            self.assertEqual([int.from_bytes(d[2:6], "little") for d in first], kept)
            second = stream()  # numbered on across streams, as the radio's counter runs on
            self.assertEqual(second[0][0], 300 & 0xFF)
            radio.power(False)
            radio.power(True)  # a radio switched on again counts from 0
            self.assertEqual(stream()[0][0], 0)

    def test_control_port_records_blocks(self):
        with radio_mod.FakeHiqsdr() as radio:
            host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.addCleanup(host.close)
            block = wire.control_block(7_100_000, 0x13)
            host.sendto(block, (wire.RADIO_HOST, wire.RADIO_CONTROL_PORT))
            self.assertTrue(radio.wait_count("control", 1, 2.0))
            self.assertEqual(radio.arrivals("control")[0].payload, block)
            self.assertIn("0x0ECAAAAB", radio_mod.describe_control_block(block))
            self.assertEqual(radio.arrivals("data"), [])

    def test_data_receiver_records_relayed_packets(self):
        with client_mod.DataReceiver() as receiver:
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.addCleanup(sender.close)
            packets = client_mod.expected_packets([radio_mod.make_datagram(i, 1442) for i in range(48)])
            for packet in packets:
                sender.sendto(packet, (wire.CLIENT_HOST, wire.SDRIP_DATA_PORT))
            self.assertTrue(receiver.wait_count(len(packets), 2.0))
            got = [p.payload for p in receiver.packets()]
            self.assertEqual(client_mod.compare_packets(got, packets), [])
            self.assertEqual(receiver.packets()[0].sequence, 1)
            self.assertIn("sequence 3 follows 1",
                          " ".join(client_mod.sequence_faults([packets[0], packets[2]])))

    def test_control_client_cuts_identity_messages_and_sends_requests(self):
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(server.close)
        server.bind((wire.CLIENT_HOST, 0))
        server.listen(1)
        seen = []

        def serve():
            conn, _ = server.accept()
            with conn:
                conn.settimeout(2.0)
                seen.append(conn.recv(10))
                for piece in (wire.IDENTITY[:5], wire.IDENTITY[5:] + wire.IDENTITY):
                    conn.sendall(piece)
                    time.sleep(0.05)

        thread = threading.Thread(target=serve, daemon=True)
        thread.start()
        client = client_mod.ControlClient(port=server.getsockname()[1]).connect()
        self.addCleanup(client.close)
        client.send_frequency(7_100_000)
        self.assertTrue(client.wait_messages(2, 2.0))
        self.assertTrue(client.wait_closed(2.0))
        thread.join(2.0)
        self.assertEqual(seen, [wire.frequency_request(7_100_000)])
        messages = client.messages()
        self.assertEqual([m.payload for m in messages], [wire.IDENTITY] * 2)
        self.assertLessEqual(client.connected_at, messages[0].time)

    def test_client_that_never_reads_notices_a_reset(self):
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(server.close)
        server.bind((wire.CLIENT_HOST, 0))
        server.listen(1)
        client = client_mod.ControlClient(port=server.getsockname()[1], read=False).connect()
        self.addCleanup(client.close)
        conn, _ = server.accept()
        conn.sendall(wire.IDENTITY * 4)  # left unread, as a stalled client would
        time.sleep(0.05)
        self.assertFalse(client.peer_closed())
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        conn.close()  # linger 0: a reset
        deadline = time.monotonic() + 2.0
        while not client.peer_closed() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(client.peer_closed())


if __name__ == "__main__":
    netns.enter(__file__)
    unittest.main(verbosity=2)
