#!/usr/bin/python3
"""Tests of the wire module (tools/ferrolink_wire.py) against known bytes.

The tools, the fakes and the end-to-end tests all take their bytes from this
module, so it is pinned here to literal values: those of the bridge's own
tests (tests/radio/TuningWordTest.cpp, tests/control/AnnouncementTest.cpp)
and those real clients send. Where a value can be read back, the tests go
there and back.

    test_wire.py [unittest options]
"""

from __future__ import annotations

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

import ferrolink_wire as wire  # noqa: E402

STEP_HZ = wire.CLOCK_HZ / 2**32  # one tuning-word step, about 0.029 Hz
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1


def hexbytes(text: str) -> bytes:
    return bytes.fromhex(text)


class TuningWord(unittest.TestCase):
    def test_known_words_and_back(self):
        rows = [  # name, frequency (Hz), word, its bytes in a control block
            ("0 Hz", 0, 0x00000000, "00 00 00 00"),
            ("100 Hz rounds up, not to nearest", 100, 3496, "A8 0D 00 00"),
            ("1 Hz rounds up", 1, 35, "23 00 00 00"),
            ("1875 Hz is exact", 1875, 0x00010000, "00 00 01 00"),
            ("1876 Hz", 1876, 0x00010023, "23 00 01 00"),
            ("480 kHz fills byte 3 only", 480_000, 0x01000000, "00 00 00 01"),
            ("7.2 MHz", 7_200_000, 0x0F000000, "00 00 00 0F"),
            ("60 MHz", 60_000_000, 0x7D000000, "00 00 00 7D"),
            ("7.1 MHz", 7_100_000, 0x0ECAAAAB, "AB AA CA 0E"),
            ("14 MHz default", 14_000_000, 0x1D2AAAAB, "AB AA 2A 1D"),
            ("half the reference", 61_440_000, 0x80000000, "00 00 00 80"),
            ("the reference wraps to 0", 122_880_000, 0x00000000, "00 00 00 00"),
            ("130 MHz equals 7.12 MHz", 130_000_000, 0x0ED55556, "56 55 D5 0E"),
            ("7.12 MHz", 7_120_000, 0x0ED55556, "56 55 D5 0E"),
            ("largest positive", INT32_MAX, 0x79EC9C9B, "9B 9C EC 79"),
            ("-1 Hz: ceiling of -34.95 is -34", -1, 0xFFFFFFDE, "DE FF FF FF"),
            ("-100 Hz", -100, 0xFFFFF259, "59 F2 FF FF"),
            ("-1875 Hz is exact", -1875, 0xFFFF0000, "00 00 FF FF"),
            ("-7.1 MHz", -7_100_000, 0xF1355556, "56 55 35 F1"),
            ("-61.44 MHz", -61_440_000, 0x80000000, "00 00 00 80"),
            ("-122.88 MHz wraps to 0", -122_880_000, 0x00000000, "00 00 00 00"),
            ("2^31 Hz arrives as the smallest", INT32_MIN, 0x86136343, "43 63 13 86"),
        ]
        for name, freq, word, wire_bytes in rows:
            with self.subTest(name):
                self.assertEqual(wire.tuning_word(freq), word)
                block = wire.control_block(freq, 19)
                self.assertEqual(block[2:6].hex(" "), hexbytes(wire_bytes).hex(" "))
                self.assertEqual(block[6:10], block[2:6])
                # Back: the word names the frequency rounded up to the next step,
                # modulo the reference.
                above = (wire.word_frequency(word) - freq) % wire.CLOCK_HZ
                self.assertTrue(0 <= above < STEP_HZ or above > wire.CLOCK_HZ - 1e-6,
                                f"{above} Hz above")

    def test_rate_codes(self):
        self.assertEqual({code: wire.sample_rate(code) for code in wire.RATE_CODES},
                         {39: 48_000, 19: 96_000, 9: 192_000})


class ControlBlocks(unittest.TestCase):
    def test_known_blocks(self):
        rows = [
            ("start-up block, 14 MHz at 100kHz",
             wire.control_block(14_000_000, 0x13),
             "53 74 AB AA 2A 1D AB AA 2A 1D 06 06 13 04 00 00 00 00 00 00 00 00"),
            ("7.1 MHz at 100kHz",
             wire.control_block(7_100_000, 0x13),
             "53 74 AB AA CA 0E AB AA CA 0E 06 06 13 04 00 00 00 00 00 00 00 00"),
            ("14 MHz at 50kHz",
             wire.control_block(14_000_000, 0x27),
             "53 74 AB AA 2A 1D AB AA 2A 1D 06 06 27 04 00 00 00 00 00 00 00 00"),
            ("0 Hz", wire.control_block(0, 0x09),
             "53 74 00 00 00 00 00 00 00 00 06 06 09 04 00 00 00 00 00 00 00 00"),
        ]
        for name, got, want in rows:
            with self.subTest(name):
                self.assertEqual(got.hex(" "), hexbytes(want).hex(" "))

    def test_round_trips(self):
        rows = [  # name, frequency (Hz), rate code
            ("14 MHz at 96 kHz", 14_000_000, 19),
            ("7.074 MHz at 48 kHz", 7_074_000, 39),
            ("61 MHz at 192 kHz", 61_000_000, 9),
            ("0 Hz, code 0", 0, 0),
            ("code 255", 1_000_000, 255),
        ]
        for name, freq, code in rows:
            with self.subTest(name):
                block, why = wire.decode_control_block(wire.control_block(freq, code))
                self.assertEqual(why, "")
                self.assertEqual((block.word, block.rate_code, block.repeat_matches, block.constants_ok),
                                 (wire.tuning_word(freq), code, True, True))
                self.assertGreaterEqual(block.frequency_hz, freq)
                self.assertLess(block.frequency_hz, freq + STEP_HZ)
                self.assertEqual(block.sample_rate, wire.sample_rate(code))

    def test_decoding(self):
        block = wire.control_block  # the bridge's encoding, tuning word rounded up
        rows = [  # name, payload, frequency (Hz), sample rate, note
            ("14 MHz at 96 kHz", block(14_000_000, 19), 14_000_000, 96_000, ""),
            ("7.1 MHz at 48 kHz", block(7_100_000, 39), 7_100_000, 48_000, ""),
            ("14.074 MHz at 192 kHz", block(14_074_000, 9), 14_074_000, 192_000, ""),
            ("code 37 by the same formula", block(14_000_000, 37), 14_000_000, 1_920_000 / 38, ""),
            ("0 Hz", block(0, 19), 0, 96_000, ""),
            ("word 2^31 is half the reference",
             b"St" + bytes(3) + b"\x80" + bytes(3) + b"\x80" + hexbytes("06 06 13 04") + bytes(8),
             61_440_000, 96_000, ""),
            ("second word differs: the first counts",
             block(7_100_000, 19)[:6] + block(1_000_000, 19)[6:], 7_100_000, 96_000, "differs"),
        ]
        for name, payload, freq, rate, note in rows:
            with self.subTest(name):
                got, why = wire.decode_control_block(payload)
                self.assertIsNotNone(got, why)
                # One tuning-word step is 122.88 MHz / 2^32, about 0.029 Hz.
                self.assertAlmostEqual(got.frequency_hz, freq, delta=0.03)
                self.assertAlmostEqual(got.sample_rate, rate, places=6)
                self.assertIn(note, why)

    def test_what_is_not_a_block(self):
        good = wire.control_block(7_100_000, 19)
        rows = [("21 bytes", good[:21], "21 bytes"), ("23 bytes", good + b"\x00", "23 bytes"),
                ("empty", b"", "0 bytes"), ("no St", b"Sx" + good[2:], "not \"St\""),
                ("rr on the control port", b"rr", "2 bytes")]
        for name, payload, why in rows:
            with self.subTest(name):
                got, reason = wire.decode_control_block(payload)
                self.assertIsNone(got)
                self.assertIn(why, reason)

    def test_constant_bytes_are_checked(self):
        good = wire.control_block(7_100_000, 19)
        rows = [("as built", good, True), ("0x05 for 0x04", good[:13] + b"\x05" + good[14:], False),
                ("0x07 for the first 0x06", good[:10] + b"\x07" + good[11:], False),
                ("last byte set", good[:21] + b"\x01", False)]
        for name, payload, ok in rows:
            with self.subTest(name):
                block, why = wire.decode_control_block(payload)
                self.assertEqual((block.constants_ok, block.word, why), (ok, 0x0ECAAAAB, ""))


class ControlMessages(unittest.TestCase):
    def test_frequency_requests(self):
        rows = [("1 MHz", 1_000_000, 0, "0A 00 20 00 00 40 42 0F 00 00"),
                ("7.074 MHz", 7_074_000, 0, "0A 00 20 00 00 D0 F0 6B 00 00"),
                ("channel 1", 1_000_000, 1, "0A 00 20 00 01 40 42 0F 00 00"),
                ("fifth byte set", 4_294_967_301, 0, "0A 00 20 00 00 05 00 00 00 01")]
        for name, freq, channel, want in rows:
            with self.subTest(name):
                self.assertEqual(wire.frequency_request(freq, channel), hexbytes(want))

    def test_messages(self):
        rows = [
            ("name request", wire.request(0x0001), "04 20 01 00"),
            ("firmware version request", wire.request(0x0004, 1), "05 20 04 00 01"),
            ("keepalive", wire.request(0x0005), "04 20 05 00"),
            ("sample rate 96 kHz", wire.setting(0x00B8, hexbytes("00 00 77 01 00")),
             "09 00 b8 00 00 00 77 01 00"),
            ("sample rate setting, 200 kHz", wire.sample_rate_setting(200_000),
             "09 00 b8 00 00 40 0d 03 00"),
            ("run, 24-bit", wire.run_message(24), "08 00 18 00 80 02 80 00"),
            ("run, 16-bit", wire.run_message(16), "08 00 18 00 80 02 00 00"),
            ("stop", wire.STOP_MESSAGE, "08 00 18 00 00 01 00 00"),
            ("frequency", wire.frequency_request(14_060_000), "0a 00 20 00 00 e0 89 d6 00 00"),
            ("frequency range request", wire.message(wire.REQUEST_RANGE, 0x0020, b"\x00"),
             "05 40 20 00 00"),
            ("identity, as the bridge announces itself", wire.IDENTITY,
             "0d 20 02 20 48 49 51 53 44 52 20 20 20 20"),
        ]
        for name, got, want in rows:
            with self.subTest(name):
                self.assertEqual(got.hex(" "), want)

    def test_header_round_trips(self):
        rows = [  # name, type, item, parameter bytes, header on the wire
            ("bare request", wire.REQUEST, 0x0001, b"", "04 20"),
            ("set with parameters", wire.SET, 0x00B8, bytes(5), "09 00"),
            ("type 7, item ffff", 7, 0xFFFF, b"\x01", "05 e0"),
            ("longest length field", wire.SET, 0x0020, bytes(8191 - 4), "ff 1f"),
            ("8194 bytes: length 0", wire.SET, 0x0020, bytes(8194 - 4), "00 00"),
        ]
        for name, kind, item, payload, header in rows:
            with self.subTest(name):
                built = wire.message(kind, item, payload)
                self.assertEqual(built[:2].hex(" "), header)
                self.assertEqual((wire.message_length(built), wire.message_type(built),
                                  wire.message_item(built), built[4:]),
                                 (len(built), kind, item, payload))
                self.assertEqual(wire.split_messages(built + built[:3]), ([built], built[:3]))
        self.assertRaises(ValueError, wire.message, wire.SET, 0x0020, bytes(8194 - 3))

    def test_framing(self):
        rows = [
            ("two and a part", "04 20 01 00 05 20 04 00 01 0b 00", ["04 20 01 00", "05 20 04 00 01"],
             "0b 00"),
            ("NAK", "02 00", ["02 00"], ""),
            ("length below the header cannot be framed", "01 00 ff", ["01 00 ff"], ""),
            ("length 0 means 8194", "00 00 00", [], "00 00 00"),
            ("an unframeable header ends the framing", "04 20 05 00 01 00 04 20 05 00",
             ["04 20 05 00", "01 00 04 20 05 00"], ""),
            ("one byte waits", "04", [], "04"),
        ]
        for name, wire_bytes, messages, rest in rows:
            with self.subTest(name):
                got, left = wire.split_messages(hexbytes(wire_bytes))
                self.assertEqual(([m.hex(" ") for m in got], left.hex(" ")), (messages, rest))

    def test_framing_any_chunking(self):
        session = [wire.request(0x0001), wire.frequency_request(7_074_000), wire.run_message(16),
                   wire.message(wire.SET, 0x0020, bytes(8190)), wire.STOP_MESSAGE]
        stream = b"".join(session)
        for cut in range(0, len(stream) + 1, 7):
            with self.subTest(cut=cut):
                first, rest = wire.split_messages(stream[:cut])
                second, left = wire.split_messages(rest + stream[cut:])
                self.assertEqual((first + second, left), (session, b""))


class Discovery(unittest.TestCase):
    def test_messages(self):
        zeros = lambda n: " 00" * n  # noqa: E731
        rows = [
            ("request, as every client sends it", wire.DISCOVERY_REQUEST, "38 00 5a a5 00" + zeros(51)),
            ("the bridge's answer: CloudSDR FL000001 at 10.77.0.1, port 50000",
             wire.discovery_message(wire.DISCOVERY_ANSWER_OP, 88, "CloudSDR", "FL000001", "10.77.0.1", 50000),
             "58 00 5a a5 01 43 6c 6f 75 64 53 44 52" + zeros(8) + " 46 4c 30 30 30 30 30 31" + zeros(8)
             + " 01 00 4d 0a" + zeros(12) + " 50 c3" + zeros(33)),
            ("55 bytes, length field 55", wire.discovery_message(size=55), "37 00 5a a5 00" + zeros(50)),
            ("length field 0", wire.discovery_message(length=0), "00 00 5a a5 00" + zeros(51)),
        ]
        for name, got, want in rows:
            with self.subTest(name):
                self.assertEqual(got.hex(" "), want)

    def test_receiver_serials(self):
        self.assertEqual([wire.receiver_serial(i) for i in (0, 1, 9, 15)],
                         ["FL000001", "FL000002", "FL000010", "FL000016"])

    def test_decoding(self):
        answer = wire.discovery_message(wire.DISCOVERY_ANSWER_OP, 88, "CloudSDR", "FL000001", "127.0.0.1",
                                        50123)
        self.assertEqual(wire.decode_discovery(answer),
                         wire.DiscoveryAnswer(88, 88, 1, "CloudSDR", "FL000001", "127.0.0.1", 50123))
        self.assertIsNone(wire.decode_discovery(answer[:55]))
        self.assertIsNone(wire.decode_discovery(b"\x58\x00\xa5\x5a" + answer[4:]))


class DataPackets(unittest.TestCase):
    def test_formats(self):
        rows = [  # header, sample bits, large, bytes, pairs, name
            ("a4 85", 24, True, 1444, 240, "24-bit, 240 pairs"),
            ("84 81", 24, False, 388, 64, "24-bit, 64 pairs"),
            ("04 84", 16, True, 1028, 256, "16-bit, 256 pairs"),
            ("04 82", 16, False, 516, 128, "16-bit, 128 pairs"),
        ]
        self.assertEqual(len(wire.DATA_FORMATS), len(rows))
        for header, bits, large, size, pairs, name in rows:
            with self.subTest(name):
                fmt = wire.data_format(bits, large)
                self.assertIs(wire.DATA_FORMATS[hexbytes(header)], fmt)
                self.assertEqual((fmt.header.hex(" "), fmt.size, fmt.pairs, fmt.name),
                                 (header, size, pairs, name))
                # The header is a message header: type 4, the packet's length.
                self.assertEqual((wire.message_type(fmt.header), wire.message_length(fmt.header)),
                                 (4, size))
        self.assertEqual(wire.DATA_HEADER.hex(" "), "a4 85")

    def test_the_bridge_packet_carries_one_radio_datagram(self):
        fmt = wire.DATA_FORMATS[wire.DATA_HEADER]
        self.assertEqual(wire.RADIO_PAIRS, fmt.pairs)
        self.assertEqual(wire.RADIO_DATAGRAM_SIZE - wire.RADIO_HEADER_SIZE,
                         fmt.size - wire.DATA_HEADER_SIZE)
        self.assertEqual(wire.packet_sequence(hexbytes("a4 85 34 12")), 0x1234)


if __name__ == "__main__":
    unittest.main(verbosity=2)
