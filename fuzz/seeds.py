#!/usr/bin/python3
"""Writes the seed corpus of the fuzz targets from real SDR-IP message shapes.

    seeds.py OUTPUT_DIR

Makes OUTPUT_DIR/<target>/ for each target. The messages are what SDR-IP
clients send on the control connection (connect, tune, rate, start, stop,
keepalives), whole, cut and glued, including frequency requests that the
decoder must not take (other channels, a 0x0A inside the frequency); and
the discovery requests clients send, in their bursts, malformed ones among
them.
"""

from __future__ import annotations

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from ferrolink_wire import (DISCOVERY_ANSWER_OP, DISCOVERY_REQUEST, discovery_message,  # noqa: E402
                            frequency_request as tune, run_message, sample_rate_setting)


def hexbytes(text: str) -> bytes:
    return bytes.fromhex(text)


CONNECT = [hexbytes(m) for m in ("04 20 01 00", "04 20 02 00", "05 20 04 00 00", "05 20 04 00 01",
                                 "04 20 09 00", "05 40 20 00 00")]
RUN = [tune(7_100_000), tune(7_100_000, 1), hexbytes("05 00 19 00 00"), hexbytes("06 00 44 00 00 00"),
       hexbytes("09 00 B8 00 00 40 0D 03 00"), hexbytes("05 00 C4 00 00"),
       hexbytes("08 00 18 00 80 02 00 00"), hexbytes("06 00 38 00 00 00"), hexbytes("05 20 20 00 00")]
STOP = [hexbytes("08 00 18 00 00 01 00 00"), hexbytes("04 20 05 00"), hexbytes("05 20 18 00 00")]
ODD = [tune(7_000_074), tune(4_294_967_301), tune(2**31), hexbytes("0A 0A 00 20 00 00 40 42 0F 00 00"),
       hexbytes("0A FF FF FF 00 40 42 0F 00"), tune(1_000_000) + tune(7_074_000)]

# Sessions: lists of chunks as a client might write them.
SESSIONS = {
    "connect_then_run": [b"".join(CONNECT), *RUN],
    "each_message_alone": CONNECT + RUN + STOP,
    "all_in_one_chunk": [b"".join(CONNECT + RUN + STOP)],
    "request_cut_in_two": [tune(14_074_000)[:7], tune(14_074_000)[7:], tune(14_074_000)],
    "odd_requests": ODD,
    "retune_sweep": [tune(f) for f in range(7_000_000, 7_300_000, 25_000)],
}


def decoder_input(chunks: list[bytes]) -> bytes:
    """Chunks for frequency_decoder_fuzz: a length byte before each (at most 255 bytes)."""
    out = b""
    for chunk in chunks:
        for start in range(0, len(chunk), 255):
            piece = chunk[start:start + 255]
            out += bytes([len(piece)]) + piece
    return out


def control_input(sessions: list[list[bytes]], hang_up_after: int | None = None, clients: int = 3) -> bytes:
    """Operations for the control input targets: with `clients` slots, client c writes with head
    byte c and hangs up with 7 * clients + c (21 + c for control_input_fuzz's three)."""
    out = b""
    longest = max(len(s) for s in sessions)
    for step in range(longest):
        for client, chunks in enumerate(sessions):
            if step < len(chunks):
                out += bytes([client]) + decoder_input([chunks[step]])[: 256]
            if hang_up_after is not None and step == hang_up_after:
                out += bytes([7 * clients + client])
    return out


def program(frequency: int, rate: int, bits: int = 16) -> list[bytes]:
    """A program that tunes, sets its rate and runs, one message a chunk."""
    return [tune(frequency), sample_rate_setting(rate), run_message(bits)]


# Programs sharing one radio (the answering target's five clients): inside
# one band, one far away, retunes while running, a stop.
SHARING = [program(7_074_000, 48_000) + [tune(7_076_000)],
           program(7_150_000, 100_000, 24) + STOP[:1],
           program(7_243_000, 96_000) + [sample_rate_setting(192_000)],
           program(14_074_000, 48_000) + [tune(7_100_000)],
           program(7_100_000, 800_000, 24)]


# Discovery sources as discovery_input_fuzz numbers them: 0-3 hosts, 4-7 not.
HOST, OTHER_HOST, LOOPBACK, NOT_A_HOST = 0, 1, 2, 4
NO_LOCAL_ADDRESS = 8
MALFORMED = [b"", b"\x38", discovery_message(size=55), discovery_message(size=57),
             discovery_message(length=0), b"\x38\x00\x5a\xa6" + DISCOVERY_REQUEST[4:],
             discovery_message(op=DISCOVERY_ANSWER_OP), discovery_message(op=2),
             discovery_message(DISCOVERY_ANSWER_OP, 88, "CloudSDR", "FL000001", "10.77.0.1", 50000)]


def discovery_input(datagrams: list[tuple[int, int, bytes]]) -> bytes:
    """Operations for discovery_input_fuzz: (source and flags, milliseconds since the last, datagram)."""
    out = b""
    for head, ms, datagram in datagrams:
        out += bytes([head, min(ms // 2, 255), len(datagram)]) + datagram
    return out


def main() -> int:
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    seeds = {
        "frequency_decoder_fuzz": {name: decoder_input(chunks) for name, chunks in SESSIONS.items()},
        "control_input_fuzz": {
            "one_client": control_input([SESSIONS["connect_then_run"]]),
            "three_clients": control_input([SESSIONS["connect_then_run"], SESSIONS["each_message_alone"],
                                            SESSIONS["odd_requests"]]),
            "hang_up_mid_request": control_input([SESSIONS["request_cut_in_two"]] * 2, hang_up_after=0),
            "sweep_and_stop": control_input([SESSIONS["retune_sweep"], [b"".join(STOP)]]),
        },
        # Same operations; the answering mode frames each client's bytes.
        "answering_input_fuzz": {
            "one_client": control_input([SESSIONS["connect_then_run"] + STOP], clients=5),
            "three_clients": control_input([SESSIONS["connect_then_run"], SESSIONS["each_message_alone"],
                                            SESSIONS["all_in_one_chunk"]], clients=5),
            "hang_up_mid_message": control_input([SESSIONS["request_cut_in_two"]] * 2, hang_up_after=0,
                                                 clients=5),
            "unframeable": control_input([[CONNECT[0], hexbytes("01 00 04 20 01 00")], RUN], clients=5),
            "five_programs": control_input(SHARING, clients=5),
            "five_programs_one_leaves": control_input(SHARING, hang_up_after=3, clients=5),
        },
        "discovery_input_fuzz": {
            # CuteSDR: two at once; gr-osmosdr: two 110 ms apart; SoapyNetSDR: four at once.
            "client_bursts": discovery_input(
                [(HOST, 0, DISCOVERY_REQUEST)] * 2
                + [(OTHER_HOST, 500, DISCOVERY_REQUEST), (OTHER_HOST, 110, DISCOVERY_REQUEST)]
                + [(LOOPBACK, 500, DISCOVERY_REQUEST)] * 4),
            "malformed_then_good": discovery_input(
                [(HOST, 10, m) for m in MALFORMED] + [(HOST, 10, DISCOVERY_REQUEST)]),
            "flood_then_pause": discovery_input(
                [(HOST, 0, DISCOVERY_REQUEST)] * 40 + [(HOST, 510, DISCOVERY_REQUEST)] * 2),
            "every_source": discovery_input(
                [(source, 300, DISCOVERY_REQUEST) for source in range(8)]
                + [(HOST | NO_LOCAL_ADDRESS, 300, DISCOVERY_REQUEST)]),
        },
    }
    for target, files in seeds.items():
        os.makedirs(os.path.join(root, target), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(root, target, name), "wb") as out:
                out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
