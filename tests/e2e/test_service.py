#!/usr/bin/python3
"""End-to-end tests of Ferrolink run as a service.

    test_service.py PATH/TO/ferrolink [unittest options]

Runs in a private network namespace like test_bridge.py. It checks what a
bridge on an always-on machine needs: --headless serving a client with no
display and no Qt platform variable at all, one log line per event (and a
bounded number under a flood of connects), --quiet, the control port on one
address (--listen), the radio at another address (--radio), and bad
addresses refused before anything is sent.
"""

from __future__ import annotations

import os
import re
import signal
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
from fake_hiqsdr import FakeHiqsdr, make_datagram  # noqa: E402
from fake_sdrip_client import DataReceiver, expected_packets  # noqa: E402
from ferrolink_wire import (ANSWER_PORT, CLIENT_HOST, RADIO_HOST, control_block,  # noqa: E402
                            frequency_request, sample_rate_setting)
from test_answering import LOCAL, AnsweringTest, LatestRr, StrictClient, h  # noqa: E402
from test_bridge import EXIT_TIMEOUT, REPLY_TIMEOUT, START_BLOCK, START_TIMEOUT, inet_sockets  # noqa: E402

# What a machine without a desktop lacks; the bridge must not need any of it.
NO_DISPLAY = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "JOURNAL_STREAM")
STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")
OTHER_RADIO = "10.9.8.7"  # put on lo of the namespace for --radio
LINES_PER_WINDOW, WINDOW_SECONDS = 20, 10  # the log's budget (src/base/Log.h)
CLIENT_SUMMARY = re.compile(r"clients (?:(\d+) more connected)?(?:, )?(?:(\d+) more gone)? in the last (\d+) s")


def log_events(test: unittest.TestCase, stderr: str) -> list[str]:
    """The event lines of a bridge's standard error, time stamps taken off.
    Every line must be stamped, and be an event or a warning."""
    events = []
    for line in stderr.splitlines():
        test.assertRegex(line, STAMP, "a line without its time stamp")
        text = line[STAMP.match(line).end():]
        if not text.startswith("ferrolink: "):
            events.append(text)
    return events


def wait_until(predicate, timeout: float) -> bool:
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def descriptors(pid: int) -> int:
    return len(os.listdir(f"/proc/{pid}/fd"))


class ServiceTest(AnsweringTest):
    def headless(self, *args: str) -> test_bridge.Bridge:
        return self.bridge("--headless", *args, unset=NO_DISPLAY)

    def answering_started(self, radio: FakeHiqsdr, bridge: test_bridge.Bridge) -> LatestRr:
        """Waits for the start-up block; the answering mode sends "rr" only
        when a client runs, so where it came from is looked up then."""
        self.assertTrue(radio.wait_count("control", 1, START_TIMEOUT), bridge.describe())
        return LatestRr(radio)

    def assert_no_window_system(self, bridge: test_bridge.Bridge) -> None:
        with open(f"/proc/{bridge.pid}/maps") as maps:
            plugins = {line.split()[-1] for line in maps if "/platforms/" in line}
        self.assertEqual(plugins, set(), "a Qt platform plugin was loaded")


class Headless(ServiceTest):
    def test_answering_session_without_a_display_and_its_log(self):
        radio = self.radio()
        bridge = self.headless("--answer")
        rr = self.answering_started(radio, bridge)
        self.assertEqual(radio.arrivals("control")[0].payload, START_BLOCK)
        receiver = DataReceiver(LOCAL, ANSWER_PORT)
        self.addCleanup(receiver.close)
        client = StrictClient(self, ANSWER_PORT)
        client.transact(frequency_request(7_100_000), frequency_request(7_100_000))
        client.transact(sample_rate_setting(192_000), sample_rate_setting(192_000))
        client.transact(h("08 00 18 00 80 02 80 00"), h("08 00 18 00 80 02 80 00"))
        self.stream_and_check(radio, rr, receiver, wide=True, large=True, count=100)
        client.transact(h("08 00 18 00 00 01 00 00"), h("08 00 18 00 00 01 00 00"))
        self.assert_no_window_system(bridge)
        port = client.sock.getsockname()[1]
        client.sock.close()
        self.assertTrue(wait_until(lambda: "gone" in bridge.stderr(), REPLY_TIMEOUT), bridge.describe())
        self.assert_stops_cleanly(bridge, radio)

        sys.stderr.write("\n  session log:\n" + "".join(f"    {line}\n" for line in bridge.stderr().splitlines()))
        peer = f"127.0.0.1:{port}"
        self.assertEqual(log_events(self, bridge.stderr()), [
            "start answering mode, control port 0.0.0.0:50000, radio 192.168.2.196",
            "rate 96000 samples/s",
            "tune 14000000 Hz",
            f"client {peer} connected",
            "tune 7100000 Hz",
            "rate 192000 samples/s",
            "run 24-bit large packets, 192000 samples/s, 7100000 Hz, to 127.0.0.1:50000",
            "stop stream to 127.0.0.1:50000",
            f"client {peer} gone",
            'exit, "ss" sent to the radio',
        ], bridge.describe())
        self.assertNotIn("ferrolink:", bridge.stderr())

    def test_default_mode_relays_and_stops_on_sigint(self):
        receiver = self.receiver()
        radio = self.radio()
        bridge = self.headless()
        rr = self.started(radio, bridge)
        client = self.client()
        self.assertTrue(client.wait_messages(1, REPLY_TIMEOUT), bridge.describe())
        datagrams = [make_datagram(i, 1442) for i in range(24)]
        for datagram in datagrams:
            radio.send(rr.source, datagram)
        receiver.wait_count(25, REPLY_TIMEOUT)
        self.assert_packets([p.payload for p in receiver.packets()], expected_packets(datagrams))
        self.assert_no_window_system(bridge)
        client.close()
        self.assert_stops_cleanly(bridge, radio, signal.SIGINT)
        events = log_events(self, bridge.stderr())
        self.assertEqual(events[:4], ["start announcing mode, control port 0.0.0.0:50, radio 192.168.2.196",
                                      "relay stream to 127.0.0.1:50", "rate 96000 samples/s", "tune 14000000 Hz"])
        self.assertEqual(events[-1], 'exit, "ss" sent to the radio')

    def test_quiet_keeps_the_warnings_only(self):
        radio = self.radio()
        bridge = self.headless("--answer", "--quiet", "--listen", "10.1.2.3")  # not an address here
        self.answering_started(radio, bridge)
        self.assert_stops_cleanly(bridge, radio)
        self.assertRegex(bridge.stderr(), r"\A" + STAMP.pattern + re.escape(
            "ferrolink: ControlServer (TCP 10.1.2.3:50000) could not listen: Cannot assign requested address\n")
            + r"\Z")


class ConnectFlood(ServiceTest):
    CYCLES = 2000

    def test_connects_and_gones_are_listed_up_to_the_budget_then_counted(self):
        radio = self.radio()
        bridge = self.headless("--answer")
        self.answering_started(radio, bridge)
        base = descriptors(bridge.pid)
        began = time.monotonic()
        for _ in range(self.CYCLES):
            socket.create_connection((LOCAL, ANSWER_PORT), timeout=2.0).close()
        self.assertTrue(wait_until(lambda: descriptors(bridge.pid) == base, 10.0), "connections not all gone")
        # The once-a-second check writes the summary when the window ends,
        # without waiting for the exit.
        self.assertTrue(wait_until(lambda: "clients " in bridge.stderr(), WINDOW_SECONDS + 5.0),
                        bridge.describe())
        self.assert_stops_cleanly(bridge, radio)
        elapsed = time.monotonic() - began

        events = log_events(self, bridge.stderr())
        about_clients = [e for e in events if e.startswith("client")]
        listed = {"connected": 0, "gone": 0}
        counted = {"connected": 0, "gone": 0}
        for event in about_clients:
            summary = CLIENT_SUMMARY.fullmatch(event)
            if summary:
                counted["connected"] += int(summary.group(1) or 0)
                counted["gone"] += int(summary.group(2) or 0)
            else:
                listed[event.rsplit(" ", 1)[1]] += 1
        windows = int(elapsed // WINDOW_SECONDS) + 2
        sys.stderr.write(f"\n  figure: {self.CYCLES} connect/close cycles in {elapsed:.1f} s: "
                         f"{len(about_clients)} lines about clients, listed {listed}, summarised {counted} ")
        self.assertLessEqual(len(about_clients), windows * (LINES_PER_WINDOW + 1))
        self.assertEqual({k: listed[k] + counted[k] for k in listed},
                         {"connected": self.CYCLES, "gone": self.CYCLES}, "every client accounted for")


class Addresses(ServiceTest):
    @classmethod
    def setUpClass(cls):
        done = subprocess.run(["ip", "addr", "replace", f"{OTHER_RADIO}/32", "dev", "lo"],
                              capture_output=True, text=True, timeout=20)
        if done.returncode != 0:
            raise AssertionError(f"cannot add {OTHER_RADIO} to lo: {done.stderr}")

    def test_listen_on_loopback_only(self):
        port = 50123
        radio = self.radio()
        bridge = self.headless("--answer", "--listen", "127.0.0.1", "--port", str(port))
        self.answering_started(radio, bridge)
        client = StrictClient(self, port)
        client.transact(h("04 20 05 00"), h("05 00 05 00 0B"))
        listeners = [(s["proto"], s["local"]) for s in inet_sockets(bridge.pid) if s["state"] == "0A"]
        self.assertEqual(listeners, [("tcp", ("127.0.0.1", port))])
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection((RADIO_HOST, port), timeout=2.0).close()
        self.assertIn(f"control port 127.0.0.1:{port},", bridge.stderr())
        self.assert_stops_cleanly(bridge, radio)

    def test_radio_at_another_address(self):
        usual = self.radio()  # at 192.168.2.196: must hear nothing
        radio = FakeHiqsdr(host=OTHER_RADIO).start()
        self.addCleanup(radio.close)
        receiver = self.receiver()
        bridge = self.bridge("--radio", OTHER_RADIO)
        rr = self.started(radio, bridge)
        self.assertEqual(rr.payload, b"rr")
        self.assertEqual(radio.arrivals("control")[0].payload, START_BLOCK)
        client = self.client()
        client.send_frequency(7_100_000)
        self.wait_block(radio, control_block(7_100_000, 0x13))
        datagram = make_datagram(0, 1442)
        radio.send(rr.source, datagram)
        receiver.wait_count(1, REPLY_TIMEOUT)
        self.assert_packets([p.payload for p in receiver.packets()], expected_packets([datagram]))
        self.assert_stops_cleanly(bridge, radio)
        self.assertIn(f"radio {OTHER_RADIO}", bridge.stderr())
        self.assertEqual(usual.arrivals(), [])

    def test_bad_addresses_exit_2_and_send_nothing(self):
        rows = [
            # arguments, the option the message starts with
            (["--radio", "192.168.2"], "--radio"),
            (["--radio", "192.168.2.300"], "--radio"),
            (["--radio"], "--radio"),
            (["--radio", "0.0.0.0"], "--radio 0.0.0.0"),
            (["--radio", "radio.local"], "--radio"),
            (["--answer", "--listen", "localhost"], "--listen"),
            (["--listen=127.0.0.1.1"], "--listen"),
        ]
        radio = self.radio()
        for args, option in rows:
            with self.subTest(" ".join(args)):
                bridge = self.headless(*args)
                try:
                    code = bridge.proc.wait(EXIT_TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail(f"still running; {bridge.describe()}")
                self.assertEqual(code, 2, bridge.describe())
                self.assertEqual(bridge.stdout(), "")
                self.assertRegex(bridge.stderr(), rf"\Aferrolink: {re.escape(option)} .*\nTry 'ferrolink --help'.\n\Z")
        time.sleep(0.2)
        self.assertEqual(radio.arrivals(), [])
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection((CLIENT_HOST, ANSWER_PORT), timeout=1.0).close()


if __name__ == "__main__":
    test_bridge.main(__file__)
