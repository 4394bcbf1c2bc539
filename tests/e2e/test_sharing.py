#!/usr/bin/python3
"""Several programs on one radio at once, each on its own frequency and rate.

    test_sharing.py PATH/TO/ferrolink [unittest options]

Runs in a private network namespace (see netns.py) where 192.168.2.196 sits
on lo: tools/hiqsdr-sim plays the radio with a carrier in each program's
band, Ferrolink runs in the answering mode, and several tools/sdrip-probe
clients stream at once, each naming its own data port (item 0x00C5), as
programs that share a computer do. Every process is ended by its PID.
"""

from __future__ import annotations

import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, HERE)
sys.path.insert(0, TOOLS)

import netns  # noqa: E402
import processes  # noqa: E402
from ferrolink_wire import (ANSWER_PORT, data_address_setting, run_message,  # noqa: E402
                            sample_rate_setting, split_messages)

EXECUTABLE = ""

# Lines on the simulated band, and the programs that listen to each:
# (frequency tuned, rate asked for, bits, the carrier in its band).
CARRIERS = [7_074_000, 7_150_000, 7_243_000, 14_074_000]
PROGRAMS = [
    (7_070_000, 48_000, "24", 7_074_000),
    (7_145_000, 100_000, "16", 7_150_000),
    (7_246_000, 96_000, "24", 7_243_000),
]


class Sharing(unittest.TestCase):
    def start(self, command: list[str], **kwargs) -> subprocess.Popen:
        return processes.start(self, command, **kwargs)

    def start_radio_and_bridge(self, *bridge_args: str):
        """The simulator with its carriers, then Ferrolink; returns a function that
        reads Ferrolink's log so far."""
        sim_log = tempfile.NamedTemporaryFile("w+", prefix="hiqsdr-sim-", suffix=".log")
        bridge_log = tempfile.NamedTemporaryFile("w+", prefix="ferrolink-", suffix=".log")
        self.addCleanup(sim_log.close)
        self.addCleanup(bridge_log.close)

        def read(log) -> str:
            with open(log.name) as text:
                return text.read()
        carriers = [arg for hz in CARRIERS for arg in ("--carrier", f"{hz}:-30")]
        radio = self.start([sys.executable, os.path.join(TOOLS, "hiqsdr-sim"), *carriers],
                           stdout=sim_log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10.0
        while "listening" not in read(sim_log):
            self.assertLess(time.monotonic(), deadline, "simulator did not start")
            self.assertIsNone(radio.poll(), read(sim_log))
            time.sleep(0.05)
        runtime = tempfile.mkdtemp(prefix="ferrolink-sharing-")
        self.addCleanup(shutil.rmtree, runtime, ignore_errors=True)
        bridge = self.start([EXECUTABLE, "--answer", "--headless", *bridge_args], stdout=subprocess.DEVNULL,
                            stderr=bridge_log,
                            env=dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime))
        deadline = time.monotonic() + 10.0
        while "start answering" not in read(bridge_log):
            self.assertLess(time.monotonic(), deadline, "Ferrolink did not start")
            time.sleep(0.05)
        time.sleep(0.3)  # the control port opens right after the start line
        self.addCleanup(lambda: self.assertIsNone(bridge.poll(), "Ferrolink ended early"))
        return lambda: read(bridge_log)

    def probe(self, data_port: int, tunes: list[int], rate: int, bits: str, carrier: int | list[int],
              seconds: float, control_port: int | None = None, iq: str | None = None) -> subprocess.Popen:
        """A client naming its data port, or with control_port, one that takes the
        UDP port numbered as the control port it connects to; with iq, its
        samples go to that file."""
        args = [sys.executable, os.path.join(TOOLS, "sdrip-probe"), "--json", "--answer", "--bits", bits,
                "--sample-rate", str(rate), "--seconds", str(seconds)]
        if iq:
            args += ["--iq", iq]
        if control_port is None:
            args += ["--name-data-port", "--data-port", str(data_port)]
        else:
            args += ["--port", str(control_port)]
        for hz in carrier if isinstance(carrier, list) else [carrier]:
            args += ["--expect-carrier", str(hz)]
        for hz in tunes:
            args += ["--tune", str(hz)]
        return self.start(args + ["--tune-delay", "3"], stdout=subprocess.PIPE, text=True)

    def summaries(self, probes: list[subprocess.Popen]) -> list[dict]:
        out = []
        for proc in probes:
            stdout, _ = proc.communicate(timeout=60)
            out.append(json.loads(stdout))
        return out

    def assert_whole_stream(self, summary: dict, rate: int, note: str) -> None:
        """Every sample of the rate asked for, in order, in one format."""
        self.assertEqual(summary["problems"], [], note)
        self.assertLess(abs(statistics.median(summary["samples_each_second"][1:]) - rate), rate / 100, note)
        self.assertEqual((summary["gaps"], summary["bad_length"], summary["bad_header"]), (0, 0, 0), note)

    def test_three_programs_each_on_its_own_line(self):
        log = self.start_radio_and_bridge()
        probes = [self.probe(51_000 + n, [tune], rate, bits, carrier, 6.0)
                  for n, (tune, rate, bits, carrier) in enumerate(PROGRAMS)]
        summaries = self.summaries(probes)
        for (tune, rate, _, carrier), summary in zip(PROGRAMS, summaries):
            note = f"{tune} Hz at {rate}: {json.dumps(summary, indent=1)}\nlog:\n{log()}"
            with self.subTest(tune=tune):
                self.assert_whole_stream(summary, rate, note)
                segment = summary["segments"][-1]
                self.assertEqual((segment["tuned_hz"], segment["ok"]), (tune, True), note)
                self.assertEqual(segment["expected_offset_hz"], carrier - tune, note)
        self.assertEqual(log().count(" to 127.0.0.1:51"), 6, log())  # three runs, three stops

    def test_one_moves_within_the_band_then_outside_and_back(self):
        log = self.start_radio_and_bridge()
        # The first two listen throughout; the third tunes inside the radio's
        # band, then to 14 MHz (the latest request: the radio follows it, the
        # others get zeros), then back (the others sound again).
        steady = [self.probe(51_000 + n, [tune], rate, bits, carrier, 11.5)
                  for n, (tune, rate, bits, carrier) in enumerate(PROGRAMS[:2])]
        time.sleep(1.0)
        mover = self.probe(51_002, [7_246_000, 14_070_000, 7_240_000], 96_000, "24", [7_243_000, 14_074_000], 9.5)
        summaries = self.summaries(steady + [mover])
        text = log()
        for (tune, rate, _, carrier), summary in zip(PROGRAMS[:2], summaries[:2]):
            note = f"{tune} Hz at {rate}: {json.dumps(summary, indent=1)}\nlog:\n{text}"
            with self.subTest(tune=tune):
                # Zeros while silent: every sample still there, in time.
                self.assert_whole_stream(summary, rate, note)
                self.assertTrue(summary["segments"][-1]["ok"], note)
        note = f"{json.dumps(summaries[2], indent=1)}\nlog:\n{text}"
        self.assert_whole_stream(summaries[2], 96_000, note)
        tuned = [(s["tuned_hz"], s["ok"]) for s in summaries[2]["segments"]]
        self.assertEqual(tuned[-3:], [(7_246_000, True), (14_070_000, True), (7_240_000, True)], note)
        for port in (51_000, 51_001):
            self.assertIn(f"stream to 127.0.0.1:{port} silent", text)
            self.assertIn(f"stream to 127.0.0.1:{port} back", text)

    def test_the_radio_moving_under_a_stream_silences_it_for_10_ms_at_most(self):
        # Alone, the first program has the radio to itself (48 kHz, centred on
        # it: passed through). The second's run needs a wider band: the radio
        # moves to another centre and rate, the first stream gets a new shift
        # and converter, and the radio's old setting may still arrive for a
        # moment, so it hears zeros for that moment and its line again after;
        # so again when the second leaves.
        log = self.start_radio_and_bridge()
        samples_file = os.path.join(tempfile.mkdtemp(prefix="ferrolink-move-"), "steady.iq")
        self.addCleanup(shutil.rmtree, os.path.dirname(samples_file), ignore_errors=True)
        tune, rate, _, carrier = PROGRAMS[0]
        steady = self.probe(51_000, [tune], rate, "24", carrier, 5.0, iq=samples_file)
        time.sleep(1.5)
        joining = self.probe(51_002, [7_246_000], 96_000, "24", 7_243_000, 2.5)
        summaries = self.summaries([steady, joining])
        text = log()
        note = f"{json.dumps(summaries[0], indent=1)}\nlog:\n{text}"
        self.assert_whole_stream(summaries[0], rate, note)
        self.assertIn("radio to 7170000 Hz, 384000 samples/s", text)
        if " lost " in text:
            self.skipTest("the machine lost radio datagrams (zeros in their place): " + text)

        samples = numpy.fromfile(samples_file, dtype=numpy.complex64)
        # Quiet: a tenth of the carrier's level (-30 dBFS) or less, after the
        # stream's first half second.
        quiet = numpy.abs(samples[rate // 2:]) < 10 ** (-30 / 20) / 10
        edges = numpy.flatnonzero(numpy.diff(numpy.concatenate(([0], quiet.astype(numpy.int8), [0]))))
        runs = edges[1::2] - edges[::2]
        # One as the second joins, one as it leaves (the radio back to the
        # first alone).
        self.assertEqual(len(runs), 2, f"a silence at each move: {runs}\n{note}")
        self.assertLessEqual(max(runs), rate // 100, f"{runs} quiet samples\n{note}")

    def test_two_programs_on_two_control_ports(self):
        # As most programs do: each binds the UDP port numbered as its
        # control port, so each needs a control port of its own.
        log = self.start_radio_and_bridge("--receivers", "2")
        probes = [self.probe(0, [tune], rate, bits, carrier, 4.0, control_port=ANSWER_PORT + n)
                  for n, (tune, rate, bits, carrier) in enumerate(PROGRAMS[:2])]
        summaries = self.summaries(probes)
        for n, ((tune, rate, _, carrier), summary) in enumerate(zip(PROGRAMS[:2], summaries)):
            note = f"{tune} Hz at {rate}: {json.dumps(summary, indent=1)}\nlog:\n{log()}"
            with self.subTest(tune=tune):
                self.assert_whole_stream(summary, rate, note)
                self.assertTrue(summary["segments"][-1]["ok"], note)
                serial = [a["detail"] for a in summary["answers"] if a["request"] == "serial"]
                self.assertEqual(serial, [f"'FL00000{n + 1}'"], note)
        self.assertIn(f"to 127.0.0.1:{ANSWER_PORT}", log())
        self.assertIn(f"to 127.0.0.1:{ANSWER_PORT + 1}", log())

    def test_a_fixed_centre_and_the_seventeenth_run(self):
        log = self.start_radio_and_bridge("--centre", "7100000")
        self.assertIn("radio to 7100000 Hz, 960000 samples/s: a fixed centre", log())
        inside = self.probe(51_000, [7_070_000], 48_000, "24", 7_074_000, 6.0)
        deadline = time.monotonic() + 10.0
        while "to 127.0.0.1:51000" not in log():  # its run first: the table then has 15 places left
            self.assertLess(time.monotonic(), deadline, log())
            time.sleep(0.05)
        # Sixteen more runs, each to its own port: fifteen fit the table, the
        # sixteenth (the seventeenth stream) is answered as not running.
        replies = []
        clients = []
        for n in range(16):
            sock = socket.create_connection(("127.0.0.1", ANSWER_PORT), timeout=5.0)
            self.addCleanup(sock.close)
            clients.append(sock)
            for message in (sample_rate_setting(8_000), data_address_setting(52_000 + n), run_message(16)):
                sock.sendall(message)
                replies.append(receive_message(sock))
        runs = [reply for reply in replies if reply[2:4] == b"\x18\x00"]
        self.assertEqual([r[5] for r in runs], [2] * 15 + [1], log())
        self.assertIn("a run toward 127.0.0.1:52015 is refused: all 16 streams run already", log())
        summary = self.summaries([inside])[0]
        note = f"{json.dumps(summary, indent=1)}\nlog:\n{log()}"
        self.assert_whole_stream(summary, 48_000, note)
        self.assertTrue(summary["segments"][-1]["ok"], note)
        self.assertNotIn("radio to 7", log().split("a fixed centre", 1)[1], "the radio moved")


def receive_message(sock: socket.socket) -> bytes:
    """One whole control message from the socket."""
    data = b""
    while True:
        messages, rest = split_messages(data)
        if messages:
            return messages[0]
        piece = sock.recv(8192)
        if not piece:
            raise ConnectionError("closed")
        data += piece


def main() -> None:
    global EXECUTABLE
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit(f"usage: {sys.argv[0]} PATH/TO/ferrolink [unittest options]")
    EXECUTABLE = os.path.abspath(sys.argv[1])
    netns.enter(__file__)
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)


if __name__ == "__main__":
    main()
