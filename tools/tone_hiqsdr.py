#!/usr/bin/python3
"""A stand-in HiQSDR that streams a test tone, for a look with real SDR software.

    tone_hiqsdr.py [--tone HZ] [--seconds S]

Binds the radio's data and control ports on 192.168.2.196 (only run it where
that address is local, e.g. in a private network namespace). Answers "rr"
with a stream of 1442-byte datagrams (2 header bytes, 240 I/Q pairs of
24-bit little-endian samples) carrying a complex tone at --tone Hz above the
tuned frequency, at about -18 dB full scale with a little noise, paced at
the sample rate of the rate code in the last control block (122.88 MHz / 64
/ (code + 1)); "ss" stops it. A client that shows the spectrum should show
one line, --tone Hz to the right of its centre.
"""
import argparse
import math
import random
import select
import socket
import struct
import time

HOST = "192.168.2.196"


def datagram(tone_hz: float, rate: float, first: int, rnd: random.Random) -> bytes:
    body = bytearray(2)
    for k in range(first, first + 240):
        phase = 2 * math.pi * tone_hz * k / rate
        i = int(2**20 * math.cos(phase) + rnd.gauss(0, 300))
        q = int(2**20 * math.sin(phase) + rnd.gauss(0, 300))
        body += struct.pack("<i", i)[:3] + struct.pack("<i", q)[:3]
    return bytes(body)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tone", type=float, default=5000.0)
    ap.add_argument("--seconds", type=float, default=120.0)
    args = ap.parse_args()
    data = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    data.bind((HOST, 48247))
    control = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    control.bind((HOST, 48248))
    rnd = random.Random(1)
    dest, code, start, sent, index = None, 19, 0.0, 0, 0
    cache: dict[tuple[int, int], bytes] = {}
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        rate = 122_880_000 / 64 / (code + 1)
        per_second = rate / 240
        due = start + sent / per_second
        wait = 0.05 if dest is None else max(0.0, due - time.monotonic())
        readable, _, _ = select.select([data, control], [], [], wait)
        for sock in readable:
            payload, source = sock.recvfrom(65536)
            if sock is control and len(payload) == 22:
                code, start, sent = payload[12], time.monotonic(), 0
                print("control block, rate code", code, flush=True)
            elif sock is data and payload == b"rr":
                dest, start, sent = source, time.monotonic(), 0
                print("rr from", source, flush=True)
            elif sock is data and payload == b"ss":
                dest = None
                print("ss", flush=True)
        # The rate as of now: a control block may just have changed it.
        rate = 122_880_000 / 64 / (code + 1)
        per_second = rate / 240
        if dest is None or time.monotonic() < start + sent / per_second:
            continue
        # Sixteen datagrams cover a whole number of tone periods for the
        # usual tones and rates, so they are made once and sent in turn.
        key = (code, index % 16)
        if key not in cache:
            cache[key] = datagram(args.tone, rate, index * 240, rnd)
        data.sendto(cache[key], dest)
        sent += 1
        index += 1


if __name__ == "__main__":
    main()
