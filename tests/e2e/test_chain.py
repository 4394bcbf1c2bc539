#!/usr/bin/python3
"""The whole chain without a radio: simulator, bridge, probe.

    test_chain.py PATH/TO/ferrolink [unittest options]

Runs in a private network namespace (see netns.py) where 192.168.2.196 sits
on lo: tools/hiqsdr-sim plays the radio there, the bridge runs offscreen, and
tools/sdrip-probe plays the client, tunes to a carrier, retunes once, and
reports in JSON; with --answer on both sides the probe is a strict SDR-IP
client of the answering mode. Every process is ended by its PID.
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, HERE)

import netns  # noqa: E402
import processes  # noqa: E402

EXECUTABLE = ""


class Chain(unittest.TestCase):
    def start(self, command: list[str], **kwargs) -> subprocess.Popen:
        return processes.start(self, command, **kwargs)

    def start_radio_and_bridge(self, *bridge_args: str):
        """The simulator, then the bridge once the simulator listens; returns both processes
        and a function that reads the simulator's output so far."""
        log = tempfile.NamedTemporaryFile("w+", prefix="hiqsdr-sim-", suffix=".log")
        self.addCleanup(log.close)

        def said() -> str:
            with open(log.name) as text:
                return text.read()
        radio = self.start([sys.executable, os.path.join(TOOLS, "hiqsdr-sim")],
                           stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10.0
        while "listening" not in said():
            self.assertLess(time.monotonic(), deadline, "simulator did not start")
            self.assertIsNone(radio.poll(), said())
            time.sleep(0.05)
        runtime = tempfile.mkdtemp(prefix="ferrolink-chain-")
        self.addCleanup(shutil.rmtree, runtime, ignore_errors=True)
        bridge = self.start([EXECUTABLE, *bridge_args], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL,
                            env=dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime))
        return radio, bridge, said

    def probe(self, *args: str) -> tuple[int, dict]:
        done = subprocess.run([sys.executable, os.path.join(TOOLS, "sdrip-probe"), "--json", *args],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, json.loads(done.stdout)

    def test_stream_rate_sequence_and_carrier_through_the_bridge(self):
        _, bridge, said = self.start_radio_and_bridge()
        status, summary = self.probe(
            "--tune", "14060000", "--tune", "7070000", "--tune-delay", "3", "--seconds", "6.5",
            "--expect-carrier", "14074000", "--expect-carrier", "7074000")
        self.assertIsNone(bridge.poll(), "the bridge ended early")
        note = f"{json.dumps(summary, indent=1)}\nsimulator:\n{said()}"
        self.assertEqual((status, summary["problems"]), (0, []), note)
        # 400 datagrams/s at 96 kHz, every 24th sent twice: 100,000 samples/s.
        median = statistics.median(summary["samples_each_second"][1:])
        self.assertLess(abs(median - 100_000), 1_000, note)
        self.assertEqual((summary["gaps"], summary["duplicates"], summary["late"],
                          summary["bad_length"], summary["bad_header"]), (0, 0, 0, 0, 0), note)
        self.assertLessEqual(abs(summary["repeated_payloads"] * 25 - summary["packets"]), 25, note)
        self.assertEqual(summary["identity_messages"], 10, note)
        tuned = [(s["tuned_hz"], s["expected_offset_hz"], s["ok"]) for s in summary["segments"]]
        self.assertEqual(tuned[-2:], [(14_060_000, 14_000, True), (7_070_000, 4_000, True)], note)

    def test_answering_mode_with_a_strict_client(self):
        rows = [  # name, sample format, rate asked for, packet format seen
            ("24-bit at 96 kHz", "24", 96_000, "24-bit, 240 pairs"),
            ("16-bit at 192 kHz", "16", 192_000, "16-bit, 256 pairs"),
            # Rates the radio does not have: resampled, from 240 and 96 kHz.
            ("16-bit at 200 kHz", "16", 200_000, "16-bit, 256 pairs"),
            ("24-bit at 62.5 kHz", "24", 62_500, "24-bit, 240 pairs"),
        ]
        for name, bits, rate, packets in rows:
            with self.subTest(name):
                radio, bridge, said = self.start_radio_and_bridge("--answer")
                try:
                    status, summary = self.probe(
                        "--answer", "--bits", bits, "--sample-rate", str(rate), "--tune", "7070000",
                        "--seconds", "4", "--expect-carrier", "7074000")
                    self.assertIsNone(bridge.poll(), "the bridge ended early")
                    note = f"{json.dumps(summary, indent=1)}\nsimulator:\n{said()}"
                    self.assertEqual((status, summary["problems"]), (0, []), note)
                    asked = [a["request"] for a in summary["answers"]]
                    self.assertEqual(asked[:7], ["name", "serial", "boot version", "firmware version",
                                                 "sample rate", "frequency 7,070,000 Hz", "run"], note)
                    self.assertIn("keepalive", asked, note)
                    self.assertEqual(asked[-1], "stop", note)
                    # Every sample once: no doubled packets in this mode.
                    self.assertLess(abs(statistics.median(summary["samples_each_second"][1:]) - rate),
                                    rate / 100, note)
                    self.assertEqual(list(summary["formats"]), [packets], note)
                    self.assertEqual((summary["gaps"], summary["repeated_payloads"]), (0, 0), note)
                    self.assertEqual(summary["segments"][-1]["ok"], True, note)
                finally:
                    for proc in (bridge, radio):  # the next row binds the radio's ports afresh
                        proc.send_signal(signal.SIGTERM)
                        proc.wait(10.0)


def main() -> None:
    global EXECUTABLE
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit(f"usage: {sys.argv[0]} PATH/TO/ferrolink [unittest options]")
    EXECUTABLE = os.path.abspath(sys.argv[1])
    netns.enter(__file__)
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)


if __name__ == "__main__":
    main()
