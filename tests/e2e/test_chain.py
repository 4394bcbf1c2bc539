#!/usr/bin/python3
"""The whole chain without a radio: simulator, bridge, probe.

    test_chain.py PATH/TO/ferrolink [unittest options]

Runs in a private network namespace (see netns.py) where 192.168.2.196 sits
on lo: tools/hiqsdr-sim plays the radio there, the bridge runs offscreen, and
tools/sdrip-probe plays the client, tunes to a carrier, retunes once, and
reports in JSON. Every process is ended by its PID.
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

EXECUTABLE = ""


class Chain(unittest.TestCase):
    def start(self, command: list[str], **kwargs) -> subprocess.Popen:
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, **kwargs)

        def end() -> None:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(5.0)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5.0)
        self.addCleanup(end)
        return proc

    def test_stream_rate_sequence_and_carrier_through_the_bridge(self):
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
        bridge = self.start([EXECUTABLE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime))
        done = subprocess.run(
            [sys.executable, os.path.join(TOOLS, "sdrip-probe"), "--json",
             "--tune", "14060000", "--tune", "7070000", "--tune-delay", "3", "--seconds", "6.5",
             "--expect-carrier", "14074000", "--expect-carrier", "7074000"],
            capture_output=True, text=True, timeout=60)
        self.assertIsNone(bridge.poll(), "the bridge ended early")
        summary = json.loads(done.stdout)
        note = f"{json.dumps(summary, indent=1)}\nsimulator:\n{said()}"
        self.assertEqual((done.returncode, summary["problems"]), (0, []), note)
        # 400 datagrams/s at 96 kHz, every 24th sent twice: 100,000 samples/s.
        median = statistics.median(summary["samples_each_second"][1:])
        self.assertLess(abs(median - 100_000), 1_000, note)
        self.assertEqual((summary["gaps"], summary["duplicates"], summary["late"],
                          summary["bad_length"], summary["bad_header"]), (0, 0, 0, 0, 0), note)
        self.assertLessEqual(abs(summary["repeated_payloads"] * 25 - summary["packets"]), 25, note)
        self.assertEqual(summary["identity_messages"], 10, note)
        tuned = [(s["tuned_hz"], s["expected_offset_hz"], s["ok"]) for s in summary["segments"]]
        self.assertEqual(tuned[-2:], [(14_060_000, 14_000, True), (7_070_000, 4_000, True)], note)


def main() -> None:
    global EXECUTABLE
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit(f"usage: {sys.argv[0]} PATH/TO/ferrolink [unittest options]")
    EXECUTABLE = os.path.abspath(sys.argv[1])
    netns.enter(__file__)
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)


if __name__ == "__main__":
    main()
