#!/usr/bin/python3
"""End-to-end tests of the radio's datagrams lost on the way in.

    test_loss.py PATH/TO/ferrolink [unittest options]

Runs in a private network namespace like test_bridge.py. Two ways to lose
datagrams, both told on the log:

- before the socket: the fake radio skips datagrams (their numbers and
  their time pass, nothing is sent), as a network that drops them would. In
  the answering mode the client gets as many zero pairs in their place and
  every real sample at its time; the default mode relays exactly what came.
- at the socket: Ferrolink itself is stopped (SIGSTOP) for 1.5 s while the
  radio streams at 960 kHz, so the kernel drops what its receive buffer
  cannot hold. Its own count matches the kernel's, and the client's sample
  count over the 10 s stream is that of every datagram the radio sent.
"""

from __future__ import annotations

import os
import re
import signal
import socket
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

import test_bridge  # noqa: E402
from fake_hiqsdr import StreamSettings  # noqa: E402
from fake_sdrip_client import DataReceiver, expected_packets  # noqa: E402
from ferrolink_wire import (ANSWER_PORT, RADIO_DATA_PORT, RADIO_HOST, RADIO_PAIRS,  # noqa: E402
                            data_format, packet_sequence, run_message, sample_rate_setting)
from test_answering import LOCAL, AnsweringTest, StrictClient, expected_samples  # noqa: E402
from test_bridge import REPLY_TIMEOUT, BridgeTest  # noqa: E402

STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d "
# Datagrams 400-402 and 3,000-3,099 of a 2,000-a-second stream never arrive:
# more than a tick apart, so the first gap begins the loss on its own.
LOSE = ((400, 3), (3000, 100))
LOST = sum(count for _, count in LOSE)
COUNT = 3600
RATE = 2000.0
# The first gap on its own, unless a stalled sender made up for lost time
# with both in one burst.
BEGINS = re.compile(r"ferrolink: lost (3 datagrams from the radio \(7\.5 ms\)|103 datagrams from the radio \(0\.3 s\)): "
                    r"gaps in the radio's numbering")
SUMMARY = re.compile(r"ferrolink: lost 103 datagrams from the radio \(0\.3 s\) in the last \d+ s: "
                     r"gaps in the radio's numbering")


def log_lines(stderr: str) -> list[str]:
    """The lines about lost datagrams, time stamps taken off."""
    lines = [re.sub("^" + STAMP, "", line) for line in stderr.splitlines()]
    return [line for line in lines if line.startswith("ferrolink: lost ")]


def duration_text(seconds: float) -> str:
    """A span of time as the log writes it."""
    return f"{seconds:.1f} s" if seconds >= 0.09995 else f"{seconds * 1000:.1f} ms"


def radio_socket_drops() -> int:
    """The kernel's drop count of the UDP socket connected to the radio's data port."""
    with open("/proc/net/udp") as table:
        next(table)
        for line in table:
            fields = line.split()
            host, port = fields[2].split(":")
            if (socket.inet_ntoa(struct.pack("=I", int(host, 16))), int(port, 16)) == (RADIO_HOST, RADIO_DATA_PORT):
                return int(fields[12])
    raise AssertionError("no socket connected to the radio's data port")


class GapsInTheNumbering(AnsweringTest):
    def test_answering_mode_fills_the_gaps_with_zeros_and_says_so(self):
        radio, bridge, rr = self.answering_bridge()
        receiver = DataReceiver(LOCAL, ANSWER_PORT)
        self.addCleanup(receiver.close)
        client = StrictClient(self, ANSWER_PORT)
        client.transact(run_message(24), run_message(24))
        radio.stream(rr.source, StreamSettings(count=COUNT, rate=RATE, pattern="random", seed=7, lose=LOSE))
        self.assertTrue(radio.wait_streams(10.0), "the fake radio did not finish its stream")
        receiver.wait_count(COUNT, 5.0)
        receiver.wait_quiet(0.3, 3.0)

        # Every datagram's samples at its time, the lost ones as zeros: one
        # 24-bit large packet per datagram, numbered without a gap.
        sent = iter(payload for _, _, payload in radio.sent())
        lost = {n for first, count in LOSE for n in range(first, first + count)}
        want = b"".join(bytes(RADIO_PAIRS * 6) if n in lost else expected_samples([next(sent)], True)
                        for n in range(COUNT))
        packets = [p.payload for p in receiver.packets()]
        fmt = data_format(24, True)
        self.assertEqual(len(packets), COUNT, test_bridge.udp_drops())
        self.assertEqual([packet_sequence(p) for p in packets], list(range(COUNT)))
        self.assertEqual({p[:2] for p in packets}, {fmt.header})
        got = b"".join(p[4:] for p in packets)
        self.assertTrue(got == want, "samples out of place: the first difference at pair "
                        f"{next((i for i in range(0, len(want), 6) if got[i:i + 6] != want[i:i + 6]), None)}")

        self.assertEqual(bridge.stop(), 0, bridge.describe())
        lines = log_lines(bridge.stderr())
        self.assertEqual(len(lines), 2, bridge.describe())
        self.assertRegex(lines[0], BEGINS)
        self.assertRegex(lines[1], SUMMARY)

    def test_default_mode_relays_what_came_byte_for_byte_and_says_what_did_not(self):
        receiver = self.receiver()
        radio = self.radio(count=COUNT, size=1442, rate=RATE, pattern="random", seed=3, lose=LOSE)
        bridge = self.bridge()
        rr = self.started(radio, bridge)
        self.assertTrue(radio.wait_streams(10.0), "the fake radio did not finish its stream")
        sent = [payload for _, dest, payload in radio.sent() if dest == rr.source]
        self.assertEqual(len(sent), COUNT - LOST)
        want = expected_packets(sent)
        receiver.wait_count(len(want), REPLY_TIMEOUT)
        receiver.wait_quiet(0.3, 2.0)
        self.assert_packets([p.payload for p in receiver.packets()], want)

        self.assertEqual(bridge.stop(), 0, bridge.describe())
        lines = log_lines(bridge.stderr())
        self.assertEqual(len(lines), 2, bridge.describe())
        self.assertRegex(lines[0], BEGINS)
        self.assertRegex(lines[1], SUMMARY)


class StoppedWhileTheRadioStreams(BridgeTest):
    """Ferrolink held by SIGSTOP for 1.5 s of a 10 s stream at 960 kHz."""

    SECONDS = 10
    DATAGRAMS_PER_SECOND = 4000  # 960,000 pairs a second

    def test_the_kernels_drops_are_counted_and_the_clients_sample_count_stays_exact(self):
        radio = self.radio()  # streams when told to
        bridge = self.bridge("--answer")
        self.assertTrue(radio.wait_count("control", 1, test_bridge.START_TIMEOUT), bridge.describe())
        receiver = DataReceiver(LOCAL, ANSWER_PORT, receive_buffer=64 << 20)
        self.addCleanup(receiver.close)
        client = StrictClient(self, ANSWER_PORT)
        client.transact(sample_rate_setting(960_000), sample_rate_setting(960_000))
        client.transact(run_message(24), run_message(24))
        self.assertTrue(radio.wait_count("data", 1, REPLY_TIMEOUT, payload=b"rr"), bridge.describe())
        if "receive buffer is" in bridge.stderr():
            self.skipTest("the radio socket did not get its receive buffer: " + bridge.stderr())
        rr = [a for a in radio.arrivals("data") if a.payload == b"rr"][-1]

        count = self.SECONDS * self.DATAGRAMS_PER_SECOND
        radio.stream(rr.source, StreamSettings(count=count, rate=self.DATAGRAMS_PER_SECOND, pattern="zeros"))
        time.sleep(3.0)
        os.kill(bridge.pid, signal.SIGSTOP)
        try:
            time.sleep(1.5)
        finally:
            os.kill(bridge.pid, signal.SIGCONT)
        self.assertTrue(radio.wait_streams(self.SECONDS + 10.0), "the fake radio did not finish its stream")
        receiver.wait_quiet(0.5, 10.0)
        drops = radio_socket_drops()

        sent = len(radio.sent())
        self.assertEqual(sent, count)
        pairs = sum(len(p.payload) - 4 for p in receiver.packets()) // 6
        self.assertGreater(drops, 0, "the pause lost nothing: no test of the kernel's count")
        self.assertLessEqual(drops, self.DATAGRAMS_PER_SECOND, "more than a second lost: nothing is filled")
        self.assertLessEqual(abs(pairs - count * RADIO_PAIRS), RADIO_PAIRS,
                             f"the client got {pairs:,} pairs for {count:,} datagrams; the kernel dropped {drops:,}")

        self.assertEqual(bridge.stop(), 0, bridge.describe())
        lines = log_lines(bridge.stderr())
        sys.stderr.write(f"\n  {count:,} datagrams sent, {drops:,} dropped by the kernel, {pairs:,} pairs to the client; "
                         "the log:" + "".join(f"\n  {line}" for line in lines) + "\n")
        seconds = drops * RADIO_PAIRS / 960_000
        total = f"{drops:,} datagram{'s' if drops != 1 else ''}"
        reason = ": the machine did not read them in time"
        self.assertEqual(len(lines), 2, bridge.describe())
        self.assertRegex(lines[0], r"^ferrolink: lost [\d,]+ datagrams? from the radio \([\d.]+ m?s\)" + reason + "$")
        self.assertRegex(lines[1], rf"^ferrolink: lost {total} from the radio \({re.escape(duration_text(seconds))}\) "
                         r"in the last \d+ s" + reason + "$")


if __name__ == "__main__":
    test_bridge.main(__file__)
