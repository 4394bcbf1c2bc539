#!/usr/bin/python3
"""Tests of the simulator (tools/hiqsdr-sim) and the probe (tools/sdrip-probe).

Everything runs on 127.0.0.1 with ports the system picks, so no namespace is
needed and nothing leaves the machine.

    test_tools.py [unittest options]
"""

from __future__ import annotations

import importlib.machinery
import importlib.util
import io
import json
import math
import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest
from contextlib import redirect_stdout

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, TOOLS)

import ferrolink_wire as wire  # noqa: E402


def load(name: str, file: str):
    loader = importlib.machinery.SourceFileLoader(name, os.path.join(TOOLS, file))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
    sys.modules[name] = module
    loader.exec_module(module)
    return module


sim = load("hiqsdr_sim", "hiqsdr-sim")
probe = load("sdrip_probe", "sdrip-probe")
LOOPBACK = "127.0.0.1"


def hexbytes(text: str) -> bytes:
    return bytes.fromhex(text)


class Samples(unittest.TestCase):
    def test_24_bit_packing_and_decoding(self):
        full = sim.FULL_SCALE
        rows = [  # name, I, Q (full scale 1.0), bytes on the wire
            ("zero", 0.0, 0.0, "00 00 00 00 00 00"),
            ("one step up and down", 1 / full, -1 / full, "01 00 00 ff ff ff"),
            ("byte order", 0x123456 / full, -0x123456 / full, "56 34 12 aa cb ed"),
            ("full scale", 1.0, -(full + 1) / full, "ff ff 7f 00 00 80"),
            ("beyond full scale clips", 1.5, -1.5, "ff ff 7f 00 00 80"),
        ]
        for name, i, q, on_wire in rows:
            with self.subTest(name):
                packed = sim.pack_iq24(np.array([complex(i, q)]))
                self.assertEqual(packed.hex(" "), on_wire)
                back = probe.decode_samples(packed, 24)[0]
                self.assertAlmostEqual(back.real, max(-1.0, min(i, full / 2**23)), delta=1e-6)
                self.assertAlmostEqual(back.imag, max(-1.0, min(q, full / 2**23)), delta=1e-6)

    def test_16_bit_decoding(self):
        got = probe.decode_samples(hexbytes("ff 7f 00 80 01 00 ff ff"), 16)
        np.testing.assert_allclose(got, [complex(32767, -32768) / 32768, complex(1, -1) / 32768])

    def test_phase_continues_across_datagrams_and_retuning(self):
        band = sim.Band([(14_010_000, -6.0)], noise_dbfs=-math.inf)
        band.tune(14_000_000, 96_000)
        whole = band.samples(240 * 5)
        band = sim.Band([(14_010_000, -6.0)], noise_dbfs=-math.inf)
        band.tune(14_000_000, 96_000)
        pieces = np.concatenate([band.samples(240) for _ in range(5)])
        np.testing.assert_allclose(pieces, whole, atol=1e-9)
        band.tune(14_005_000, 96_000)
        after = band.samples(240)
        old_step = 2 * math.pi * 10_000 / 96_000
        self.assertAlmostEqual(float(np.angle(after[0] / pieces[-1])), old_step, places=9)
        self.assertAlmostEqual(abs(after[0]), 10 ** (-6 / 20), places=9)


class CarrierPlacement(unittest.TestCase):
    def spectrum_peak(self, carriers, tuned, rate, size=4096):
        band = sim.Band(carriers)
        band.tune(tuned, rate)
        spectrum = probe.Spectrum(size)
        for _ in range(8 * size // 240 + 1):  # datagram by datagram, through the 24-bit wire form
            spectrum.add(probe.decode_samples(sim.pack_iq24(band.samples(240)), 24))
        return spectrum.peak(rate)

    def test_carrier_shows_at_its_offset_within_one_bin(self):
        rows = [  # name, carriers, tuned (Hz), rate code
            ("above the centre at 96 kHz", [(14_074_000, -30.0)], 14_060_000, 19),
            ("below the centre at 96 kHz", [(7_030_000, -40.0)], 7_050_000, 19),
            ("near the edge at 192 kHz", [(14_074_000, -30.0)], 13_985_000, 9),
            ("off a bin centre at 48 kHz", [(7_074_011, -25.0)], 7_070_000, 39),
            ("stronger carrier outside the passband is absent",
             [(14_010_000, -10.0), (14_074_000, -40.0)], 14_060_000, 19),
        ]
        for name, carriers, tuned, code in rows:
            with self.subTest(name):
                rate = wire.sample_rate(code)
                offset, level = self.spectrum_peak(carriers, tuned, rate)
                want = carriers[-1][0] - tuned
                self.assertLessEqual(abs(offset - want), rate / 4096,
                                     f"peak at {offset:.1f} Hz, expected {want} Hz")
                self.assertAlmostEqual(level, carriers[-1][1], delta=1.0)


class Pacing(unittest.TestCase):
    def test_schedule(self):
        rows = [  # name, times of asking (s), datagrams due at each, schedules restarted
            ("first datagram at once", [0.0], [1], 0),
            ("one second holds 800 more", [0.0, 1.0], [1, 800], 0),
            ("between two slots nothing new", [0.0, 0.001], [1, 0], 0),
            ("a stall is made up", [0.0, 0.5], [1, 400], 0),
            ("a long stall starts a new schedule", [0.0, 2.5, 2.5 + 1 / 800], [1, 1, 1], 1),
        ]
        for name, times, due, restarts in rows:
            with self.subTest(name):
                pacer = sim.Pacer(800.0, 0.0)
                got = []
                for now in times:
                    got.append(pacer.due(now))
                    pacer.index += got[-1]  # as the simulator does for each datagram sent
                self.assertEqual(got, due)
                self.assertEqual(pacer.restarts, restarts)

    def test_800_datagrams_per_second_over_5_seconds(self):
        # The rate comes from the simulator's own send times. A stall of the
        # loaded machine shows as a few late datagrams that the schedule then
        # makes up; the medians of the lateness over the first and the last
        # second ignore such stragglers, while any drift of the schedule moves
        # the last median against the first.
        simulator = sim.Simulator(LOOPBACK, 0, 0, rate_code=9, out=io.StringIO())
        self.addCleanup(simulator.close)
        simulator.send_times = []
        stop = threading.Event()
        runner = threading.Thread(target=simulator.run,
                                  kwargs={"stop": stop.is_set, "status": False}, daemon=True)
        runner.start()
        self.addCleanup(runner.join, 5.0)
        self.addCleanup(stop.set)
        host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(host.close)
        host.bind((LOOPBACK, 0))
        host.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        host.settimeout(1.0)
        host.sendto(b"rr", simulator.data.getsockname())
        received = []
        deadline = time.monotonic() + 5.5
        while time.monotonic() < deadline:
            received.append(host.recv(65536))
        host.sendto(b"ss", simulator.data.getsockname())
        host.settimeout(0.3)
        try:
            for _ in range(10_000):
                received.append(host.recv(65536))
        except socket.timeout:
            pass  # nothing more after "ss"
        stop.set()
        runner.join(5.0)

        rate = 800.0
        times = np.array(simulator.send_times[:4001])
        self.assertEqual(len(times), 4001, "fewer than 5 s of datagrams")
        lateness = times - (times[0] + np.arange(len(times)) / rate)
        first, last = np.median(lateness[:800]), np.median(lateness[-800:])
        span = (len(times) - 800) / rate
        measured = (len(times) - 800) / (span + last - first)
        self.assertLess(abs(measured / rate - 1), 0.005, f"{measured:.2f} datagrams/s")
        sys.stderr.write(f"\n  (pacing: {measured:.3f} datagrams/s; lateness medians "
                         f"{first * 1e3:.2f} and {last * 1e3:.2f} ms, max {lateness.max() * 1e3:.1f} ms) ")
        # What arrived: 1442-byte datagrams with a running counter, nothing after "ss".
        self.assertGreater(len(received), 4000)
        self.assertEqual({len(d) for d in received}, {wire.RADIO_DATAGRAM_SIZE})
        self.assertEqual([d[0] for d in received[:300]], [k & 0xFF for k in range(300)])
        self.assertEqual({d[1] for d in received}, {sim.STATUS_OK})
        self.assertEqual((simulator.stats.rr, simulator.stats.ss), (1, 1))
        # Loopback drops only when the receiver stalls past its buffer.
        self.assertLessEqual(len(received), simulator.stats.sent)
        self.assertGreater(len(received), 0.99 * simulator.stats.sent)


class Simulator(unittest.TestCase):
    def test_rr_control_blocks_and_ss(self):
        out = io.StringIO()
        simulator = sim.Simulator(LOOPBACK, 0, 0, carriers=[(14_074_000, -20.0)], out=out)
        self.addCleanup(simulator.close)
        stop = threading.Event()
        runner = threading.Thread(target=simulator.run, kwargs={"stop": stop.is_set}, daemon=True)
        runner.start()
        self.addCleanup(runner.join, 5.0)
        self.addCleanup(stop.set)
        data, control = simulator.data.getsockname(), simulator.control.getsockname()
        hosts = []
        for _ in range(2):
            host = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.addCleanup(host.close)
            host.bind((LOOPBACK, 0))
            host.settimeout(1.0)
            hosts.append(host)
        first, second = hosts

        def drain(host) -> None:
            host.settimeout(0.0)
            try:
                for _ in range(10_000):
                    host.recv(2048)
            except BlockingIOError:
                pass
            host.settimeout(1.0)

        def handled(count) -> None:
            """Waits (at most 2 s) until the simulator's thread has taken what was sent."""
            deadline = time.monotonic() + 2.0
            while not count() and time.monotonic() < deadline:
                time.sleep(0.01)

        def peak_after(block: bytes, host) -> float:
            seen = simulator.stats.blocks + simulator.stats.ignored
            first.sendto(block, control)
            handled(lambda: simulator.stats.blocks + simulator.stats.ignored > seen)
            drain(host)
            spectrum = probe.Spectrum(1024)
            for _ in range(20):
                spectrum.add(probe.decode_samples(host.recv(2048)[2:], 24))
            return spectrum.peak(96_000)[0]

        first.sendto(b"rr", data)
        self.assertEqual(len(first.recv(2048)), wire.RADIO_DATAGRAM_SIZE)
        self.assertAlmostEqual(peak_after(wire.control_block(14_060_000, 19), first),
                               14_000, delta=96_000 / 1024)
        # Not a block: reported, the tuning stays.
        self.assertAlmostEqual(peak_after(b"Sx" + bytes(20), first), 14_000, delta=96_000 / 1024)
        self.assertIn("not \"St\"", out.getvalue())
        # A new rate code sets the pace of the running stream.
        paces = []
        for code in (39, 9, 19):
            seen = simulator.stats.blocks
            first.sendto(wire.control_block(14_060_000, code), control)
            handled(lambda: simulator.stats.blocks > seen)
            paces.append(simulator._pacer.rate)
        self.assertEqual(paces, [200, 800, 400])
        # A new "rr" moves the stream to its sender.
        second.sendto(b"rr", data)
        self.assertAlmostEqual(peak_after(wire.control_block(14_080_000, 19), second),
                               -6_000, delta=96_000 / 1024)
        second.sendto(b"ss", data)
        handled(lambda: simulator.stats.ss > 0)
        time.sleep(0.05)  # a datagram sent just before may still be on its way
        for host in hosts:
            drain(host)
            host.settimeout(0.3)
            self.assertRaises(socket.timeout, host.recv, 2048)
        self.assertEqual((simulator.stats.rr, simulator.stats.ss, simulator.stats.blocks,
                          simulator.stats.ignored), (2, 1, 5, 1))


class ProbeChecks(unittest.TestCase):
    def test_sequence_check(self):
        rows = [  # name, sequence numbers, (gaps, missing, duplicates, late)
            ("in order from any start", [7, 8, 9, 10], (0, 0, 0, 0)),
            ("16-bit wrap to 0", [65534, 65535, 0, 1], (0, 0, 0, 0)),
            ("wrap to 1, as SDR-IP does", [65534, 65535, 1, 2], (0, 0, 0, 0)),
            ("three missing", [1, 2, 6, 7], (1, 3, 0, 0)),
            ("two gaps", [1, 3, 5], (2, 2, 0, 0)),
            ("duplicate", [1, 2, 2, 3], (0, 0, 1, 0)),
            ("late packet", [1, 2, 4, 3, 5], (1, 1, 0, 1)),
            ("gap across the wrap", [65535, 2], (1, 2, 0, 0)),
        ]
        for name, numbers, want in rows:
            with self.subTest(name):
                check = probe.SequenceCheck()
                for number in numbers:
                    check.feed(number)
                self.assertEqual((check.gaps, check.missing, check.duplicates, check.late), want)

    def test_packet_check(self):
        def packet(seq: int, header: str = "a4 85", size: int = 1444, fill: int = 0) -> bytes:
            head = hexbytes(header) + seq.to_bytes(2, "little")
            return head + bytes([fill]) * (size - 4)

        rows = [  # name, accepted headers, packets, (packets, samples, bad header, bad length, repeats)
            ("bridge stream with a doubled datagram", ("a4 85",),
             [packet(1, fill=1), packet(2, fill=2), packet(3, fill=2)], (3, 720, 0, 0, 1)),
            ("wrong length", ("a4 85",), [packet(1, size=1442), packet(2)], (1, 240, 0, 1, 0)),
            ("other header", ("a4 85",), [packet(1, "04 84", 1028)], (0, 0, 1, 0, 0)),
            ("short packet", ("a4 85",), [b"\xa4"], (0, 0, 1, 0, 0)),
            ("16-bit formats", ("04 84", "04 82"),
             [packet(1, "04 84", 1028, 1), packet(2, "04 82", 516, 2)], (2, 384, 0, 0, 0)),
            ("24-bit small", ("a4 85", "84 81"), [packet(0, "84 81", 388)], (1, 64, 0, 0, 0)),
        ]
        for name, headers, packets, want in rows:
            with self.subTest(name):
                check = probe.StreamCheck([hexbytes(h) for h in headers], 256)
                for payload in packets:
                    check.feed(payload, 0.0)
                self.assertEqual((check.packets, check.samples, check.bad_header,
                                  check.bad_length, check.repeats), want)

    def test_reply_checks(self):
        name, rate = wire.request(0x0001), wire.setting(0x00B8, hexbytes("00 00 77 01 00"))
        run = wire.run_message(24)
        rows = [  # name, sent, reply, ok, words in the verdict
            ("name", name, "0b 00 01 00" + b"SDR-IP\0".hex(), True, "'SDR-IP'"),
            ("name without NUL", name, "0a 00 01 00" + b"SDR-IP".hex(), False, "NUL"),
            ("NAK", name, "02 00", False, "NAK"),
            ("other item", name, "0b 00 02 00" + b"SDR-IP\0".hex(), False, "0x0002"),
            ("unsolicited type", name, "0b 20 01 00" + b"SDR-IP\0".hex(), False, "type 1"),
            ("length field wrong", name, "0c 00 01 00" + b"SDR-IP\0".hex(), False, "length"),
            ("version", wire.request(0x0004, 1), "07 00 04 00 01 64 00", True, "1.00"),
            ("version of the other id", wire.request(0x0004, 1), "07 00 04 00 00 64 00", False, "id 1"),
            ("rate as asked", rate, "09 00 b8 00 00 00 77 01 00", True, "96,000"),
            ("rate adjusted", rate, "09 00 b8 00 00 00 ee 02 00", True, "192,000"),
            ("rate 0", rate, "09 00 b8 00 00 00 00 00 00", False, "0"),
            ("run echoed", run, run.hex(), True, "echoed"),
            ("run answered in 16-bit", run, "08 00 18 00 80 02 00 00", False, "copy"),
            ("keepalive", wire.request(0x0005), "05 00 05 00 0c", True, "0x0C"),
        ]
        for label, sent, reply, ok, words in rows:
            with self.subTest(label):
                got_ok, verdict = probe.check_reply(sent, hexbytes(reply))
                self.assertEqual(got_ok, ok, verdict)
                self.assertIn(words, verdict)


class ProbeRuns(unittest.TestCase):
    """The probe's main loop against stand-ins that serve on loopback."""

    def run_probe(self, *args: str) -> tuple[int, dict]:
        out = io.StringIO()
        with redirect_stdout(out):
            status = probe.main(list(args) + ["--json", "--host", LOOPBACK])
        return status, json.loads(out.getvalue())

    def listener(self) -> socket.socket:
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(server.close)
        server.bind((LOOPBACK, 0))
        server.listen(1)
        server.settimeout(5.0)
        return server

    def scratch(self) -> str:
        directory = tempfile.mkdtemp(prefix="sdrip-probe-test-")
        self.addCleanup(shutil.rmtree, directory, ignore_errors=True)
        return directory

    @staticmethod
    def free_udp_port() -> int:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.bind((LOOPBACK, 0))
            return sock.getsockname()[1]

    def test_bridge_mode_exit_status(self):
        tone = sim.Band([(14_074_000, -20.0)])
        tone.tune(14_060_000, 96_000)
        body = [sim.pack_iq24(tone.samples(240)) for _ in range(200)]
        rows = [  # name, sequence numbers sent, --max-gaps, exit status, gaps
            ("clean stream", list(range(1, 201)), 0, 0, 0),
            ("one gap beyond the limit", [n for n in range(1, 202) if n != 50], 0, 1, 1),
            ("one gap within the limit", [n for n in range(1, 202) if n != 50], 1, 0, 1),
            ("no packets", [], 0, 1, 0),
        ]
        for name, numbers, max_gaps, status, gaps in rows:
            with self.subTest(name):
                server, port = self.listener(), self.free_udp_port()
                requests = []

                def bridge():
                    conn, _ = server.accept()
                    with conn:
                        conn.settimeout(2.0)
                        conn.sendall(wire.IDENTITY * 2)
                        requests.append(conn.recv(10))
                        time.sleep(0.6)  # past the settling time after the request
                        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as out:
                            for k, seq in enumerate(numbers):
                                out.sendto(b"\xa4\x85" + seq.to_bytes(2, "little") + body[k % 200],
                                           (LOOPBACK, port))
                                time.sleep(0.002)
                        conn.settimeout(5.0)
                        try:
                            conn.recv(1)  # until the probe closes
                        except OSError:
                            pass

                thread = threading.Thread(target=bridge, daemon=True)
                thread.start()
                iq = os.path.join(self.scratch(), "iq.f32")
                got, summary = self.run_probe(
                    "--port", str(server.getsockname()[1]), "--data-port", str(port),
                    "--tune", "14060000", "--expect-carrier", "14074000", "--seconds", "2",
                    "--max-gaps", str(max_gaps), "--fft-size", "1024", "--iq", iq)
                thread.join(5.0)
                self.assertEqual(requests, [wire.frequency_request(14_060_000)])
                self.assertEqual((got, summary["gaps"], summary["identity_messages"]),
                                 (status, gaps, 2), summary["problems"])
                # --iq: interleaved float32 I, Q, full scale 1.0, every packet in order.
                saved = np.fromfile(iq, "<f4")
                self.assertEqual(len(saved), 2 * 240 * len(numbers))
                if numbers:
                    self.assertEqual(summary["segments"][-1]["ok"], True, summary["segments"])
                    first = saved[:480:2] + 1j * saved[1:480:2]
                    np.testing.assert_allclose(first, probe.decode_samples(body[0], 24), atol=1e-7)
                    self.assertAlmostEqual(float(np.abs(first).max()), 0.1, delta=0.001)  # -20 dBFS

    def test_answer_mode_checks_every_reply(self):
        replies = {  # request -> reply of a well-behaved answering receiver
            "04 20 01 00": "0b 00 01 00" + b"SDR-IP\0".hex(),
            "04 20 02 00": "0d 00 02 00" + b"HIQSDR01\0".hex(),
            "05 20 04 00 00": "07 00 04 00 00 64 00",
            "05 20 04 00 01": "07 00 04 00 01 64 00",
            "09 00 b8 00 00 00 77 01 00": "09 00 b8 00 00 00 77 01 00",
            "0a 00 20 00 00 e0 89 d6 00 00": "0a 00 20 00 00 e0 89 d6 00 00",
            "08 00 18 00 80 02 00 00": "08 00 18 00 80 02 00 00",
            "04 20 05 00": "05 00 05 00 0c",
            "08 00 18 00 00 01 00 00": "08 00 18 00 00 01 00 00",
        }
        rows = [  # name, replies changed, exit status, requests that must fail
            ("all replies right", {}, 0, []),
            ("serial answered with a NAK", {"04 20 02 00": "02 00"}, 1, ["serial"]),
            ("run answered in 24-bit", {"08 00 18 00 80 02 00 00": "08 00 18 00 80 02 80 00"},
             1, ["run"]),
            ("connection closed instead of the serial", {"04 20 02 00": None}, 1, ["serial"]),
        ]
        tone = sim.Band([(14_074_000, -20.0)])
        tone.tune(14_060_000, 96_000)
        for name, changed, status, failing in rows:
            with self.subTest(name):
                server, port = self.listener(), self.free_udp_port()
                table = dict(replies, **changed)
                seen = []

                def receiver():
                    conn, _ = server.accept()
                    with conn:
                        conn.settimeout(3.0)
                        buffer, streaming, seq = b"", False, 0
                        out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                        for _ in range(3000):  # bounded; about 6 s of 2 ms steps at most
                            try:
                                conn.settimeout(0.002)
                                chunk = conn.recv(1024)
                                if not chunk:
                                    break
                                buffer += chunk
                            except socket.timeout:
                                pass
                            messages, buffer = wire.split_messages(buffer)
                            for message in messages:
                                seen.append(message.hex(" "))
                                reply = table.get(message.hex(" "), "02 00")
                                if reply is None:
                                    break
                                conn.sendall(hexbytes(reply))
                                if message[:4] == hexbytes("08 00 18 00"):
                                    streaming = message[5] == 2
                            if seen and table.get(seen[-1], "") is None:
                                break
                            if streaming:
                                pairs = np.rint(tone.samples(256) * 32767)
                                ints = np.empty(512, "<i2")
                                ints[0::2], ints[1::2] = pairs.real, pairs.imag
                                out.sendto(b"\x04\x84" + seq.to_bytes(2, "little") + ints.tobytes(),
                                           (LOOPBACK, port))
                                seq = (seq + 1) & 0xFFFF
                        out.close()

                thread = threading.Thread(target=receiver, daemon=True)
                thread.start()
                got, summary = self.run_probe(
                    "--answer", "--bits", "16", "--port", str(server.getsockname()[1]),
                    "--data-port", str(port), "--tune", "14060000", "--expect-carrier", "14074000",
                    "--seconds", "2.5", "--fft-size", "1024")
                thread.join(8.0)
                failed = [a["request"] for a in summary["answers"] if not a["ok"]]
                self.assertEqual((got, failed), (status, failing), summary["answers"])
                if None in changed.values():
                    self.assertEqual(seen, list(replies)[:2])
                    self.assertIn("control connection ended", " ".join(summary["problems"]))
                    continue
                self.assertEqual(seen[:7], list(replies)[:7])
                self.assertIn("04 20 05 00", seen, "a keepalive within 2.5 s")
                self.assertEqual(seen[-1], "08 00 18 00 00 01 00 00", "stop at the end")
                if not failing:
                    self.assertGreater(summary["packets"], 100)
                    self.assertEqual(summary["segments"][-1]["ok"], True, summary["segments"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
