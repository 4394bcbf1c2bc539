#!/usr/bin/python3
"""A stand-in for a HiQSDR receiver on the network.

Binds the radio's two UDP ports (data 48247 and control 48248 on
192.168.2.196 by default), records every datagram that arrives on either
with its kernel receive time and its source, and answers "rr" on the data
port the way the radio does: it streams I/Q-sized datagrams back to the
address and port that sent "rr", until the stream is done or "ss" arrives.
It can be switched off and on again (power()): while off it streams
nothing and ignores "rr" (what arrives is still recorded, marked), and once
on again it streams only when it gets "rr" anew, as a radio that restarted.

It numbers its datagrams as the radio does: the first byte counts them
modulo 256, from 0 when it is switched on and on across its streams, and
the second (the radio's status) is 0. A stream can lose datagrams on the
way (StreamSettings.lose): their numbers and their time pass, and nothing
is sent.

Use it as a module (FakeHiqsdr, make_datagram) or run it:

    fake_hiqsdr.py --count 1000 --rate 4000

It prints one line per datagram received (control blocks decoded) and a
summary of what it streamed. Only run it where 192.168.2.196 is a local
address, for instance inside a private network namespace.

The bytes (control block, "rr", "ss", addresses) come from the wire module,
tools/ferrolink_wire.py.
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import random
import selectors
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from ferrolink_wire import (RADIO_CONTROL_PORT, RADIO_DATA_PORT, RADIO_DATAGRAM_SIZE,  # noqa: E402
                            RADIO_HOST, RATE_CODES, START, STOP, decode_control_block)

# Linux value; Python does not export the constant on every version.
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
_TIMESPEC = struct.Struct("@qq")


def describe_control_block(payload: bytes) -> str:
    block, _ = decode_control_block(payload)
    if block is None:
        return "not a control block"
    rate = RATE_CODES.get(block.rate_code, "unknown rate")
    notes = []
    if not block.repeat_matches:
        notes.append("word repeat differs")
    if not block.constants_ok:
        notes.append("constant bytes differ")
    text = (f"word 0x{block.word:08X} (~{block.frequency_hz:.1f} Hz), "
            f"rate code 0x{block.rate_code:02X} ({rate})")
    return text + ("; " + ", ".join(notes) if notes else "")


PATTERNS = ("index", "ramp", "zeros", "random")


def make_datagram(index: int, size: int, pattern: str = "index", seed: int = 0) -> bytes:
    """Datagram number `index` (0-based) of a stream.

    Byte 0 is the radio's sequence number, index & 0xFF, byte 1 its status, 0
    (the radio's two bytes that a bridge drops); from byte 2 on:
    "index": bytes 2-5 hold the index (little endian), then (index + k) & 0xFF at offset k.
    "ramp":  byte k is k & 0xFF.
    "zeros": all zero.
    "random": reproducible random bytes per (seed, index).
    """
    if pattern == "index":
        body = bytearray((index + k) & 0xFF for k in range(size))
        head = struct.pack("<I", index & 0xFFFFFFFF)
        body[2: min(size, 2 + len(head))] = head[: max(0, size - 2)]
    elif pattern == "ramp":
        body = bytearray(k & 0xFF for k in range(size))
    elif pattern == "zeros":
        body = bytearray(size)
    elif pattern == "random":
        body = bytearray(random.Random(seed * 1_000_003 + index).randbytes(size))
    else:
        raise ValueError(f"unknown pattern {pattern!r}; choose from {', '.join(PATTERNS)}")
    body[:2] = bytes((index & 0xFF, 0))[:size]
    return bytes(body)


def parse_lose(text: str) -> tuple[tuple[int, int], ...]:
    """"FIRST+COUNT,..." (e.g. "500+3,1200+100") as ((first, count), ...)."""
    ranges = []
    for part in filter(None, text.split(",")):
        first, _, count = part.partition("+")
        ranges.append((int(first), int(count or 1)))
    return tuple(ranges)


@dataclasses.dataclass(frozen=True)
class Arrival:
    """One datagram received by the fake radio."""
    time: float                 # kernel receive time, seconds since the epoch
    port: str                   # "data" or "control"
    source: tuple[str, int]
    payload: bytes
    powered: bool = True        # False: arrived while the radio was switched off


@dataclasses.dataclass
class StreamSettings:
    count: int = 0              # datagrams per stream; 0: "rr" starts nothing
    size: int = RADIO_DATAGRAM_SIZE
    rate: float = 2000.0        # datagrams per second; 0 or less: as fast as possible
    pattern: str = "index"
    seed: int = 0
    stop_on_ss: bool = True
    one_stream: bool = False    # "rr" while a stream runs starts no second one
    # Datagrams lost on the way, as (first index, count): numbered and timed,
    # never sent.
    lose: tuple[tuple[int, int], ...] = ()


def _enable_timestamps(sock: socket.socket) -> None:
    try:
        sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    except OSError:
        pass  # fall back to the time of reading


def _receive(sock: socket.socket) -> tuple[bytes, tuple[str, int], float] | None:
    try:
        payload, ancdata, _flags, source = sock.recvmsg(65536, 64)
    except (BlockingIOError, InterruptedError):
        return None
    except OSError:
        return None  # e.g. an ICMP error reported on the socket
    stamp = time.time()
    for level, kind, data in ancdata:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= _TIMESPEC.size:
            seconds, nanos = _TIMESPEC.unpack_from(data)
            stamp = seconds + nanos / 1e9
    return payload, source, stamp


class FakeHiqsdr:
    """The fake radio: two bound UDP sockets, a recorder thread and a streamer."""

    def __init__(self, host: str = RADIO_HOST, data_port: int = RADIO_DATA_PORT,
                 control_port: int = RADIO_CONTROL_PORT, stream: StreamSettings | None = None):
        self.host = host
        self.data_port = data_port
        self.control_port = control_port
        self.settings = stream or StreamSettings()
        self._arrivals: list[Arrival] = []
        self._sent: list[tuple[float, tuple[str, int], bytes]] = []
        self._changed = threading.Condition()
        self._sockets: dict[str, socket.socket] = {}
        self._wake_r, self._wake_w = -1, -1
        self._recorder: threading.Thread | None = None
        self._streamers: list[threading.Thread] = []
        self._stream_stop = threading.Event()
        self._closing = threading.Event()
        self._powered = True
        self._sequence = 0          # the next datagram's number, as the radio counts

    # -- life cycle -----------------------------------------------------------------
    def start(self) -> "FakeHiqsdr":
        for name, port in (("data", self.data_port), ("control", self.control_port)):
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((self.host, port))
            sock.setblocking(False)
            _enable_timestamps(sock)
            self._sockets[name] = sock
        self._wake_r, self._wake_w = os.pipe()
        self._recorder = threading.Thread(target=self._record, name="fake-hiqsdr", daemon=True)
        self._recorder.start()
        return self

    def close(self) -> None:
        self._closing.set()
        self._stream_stop.set()
        if self._wake_w >= 0:
            os.write(self._wake_w, b"x")
        if self._recorder is not None:
            self._recorder.join(timeout=2.0)
        for thread in self._streamers:
            thread.join(timeout=2.0)
        for sock in self._sockets.values():
            sock.close()
        for fd in (self._wake_r, self._wake_w):
            if fd >= 0:
                os.close(fd)
        self._wake_r = self._wake_w = -1

    def __enter__(self) -> "FakeHiqsdr":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.close()

    def power(self, on: bool) -> None:
        """Switches the radio off (its stream ends, "rr" is ignored) or on again."""
        with self._changed:
            if on and not self._powered:
                self._sequence = 0
            self._powered = on
        if not on:
            self._stream_stop.set()

    # -- what arrived -----------------------------------------------------------------
    def arrivals(self, port: str | None = None) -> list[Arrival]:
        with self._changed:
            return [a for a in self._arrivals if port is None or a.port == port]

    def sent(self) -> list[tuple[float, tuple[str, int], bytes]]:
        """Every datagram this fake has sent: (time, destination, payload)."""
        with self._changed:
            return list(self._sent)

    def wait_for(self, predicate, timeout: float) -> bool:
        """Waits until predicate(list of all arrivals) is true; False on timeout."""
        with self._changed:
            return bool(self._changed.wait_for(lambda: predicate(self._arrivals), timeout))

    def wait_count(self, port: str, count: int, timeout: float, payload: bytes | None = None) -> bool:
        """Waits until `count` datagrams (optionally equal to `payload`) reached `port`."""
        return self.wait_for(
            lambda arr: sum(1 for a in arr if a.port == port
                            and (payload is None or a.payload == payload)) >= count,
            timeout)

    # -- sending ----------------------------------------------------------------------
    def send(self, destination: tuple[str, int], payload: bytes, port: str = "data") -> None:
        """Sends one datagram from the data (or control) port."""
        self._sockets[port].sendto(payload, destination)
        with self._changed:
            self._sent.append((time.time(), destination, payload))
            self._changed.notify_all()

    def stream(self, destination: tuple[str, int], settings: StreamSettings | None = None) -> threading.Thread:
        """Streams datagrams to `destination` on a thread of its own."""
        settings = settings or self.settings
        self._stream_stop.clear()
        thread = threading.Thread(target=self._stream, args=(destination, settings),
                                  name="fake-hiqsdr-stream", daemon=True)
        self._streamers.append(thread)
        thread.start()
        return thread

    def wait_streams(self, timeout: float) -> bool:
        deadline = time.monotonic() + timeout
        for thread in list(self._streamers):
            thread.join(max(0.0, deadline - time.monotonic()))
        return not any(t.is_alive() for t in self._streamers)

    def _stream(self, destination: tuple[str, int], settings: StreamSettings) -> None:
        interval = 1.0 / settings.rate if settings.rate > 0 else 0.0
        lost = set()
        for first, count in settings.lose:
            lost.update(range(first, first + count))
        begin = time.monotonic()
        for index in range(settings.count):
            if self._stream_stop.is_set():
                return
            with self._changed:
                sequence = self._sequence
                self._sequence = (sequence + 1) & 0xFF
            if index in lost:
                continue
            if interval:
                delay = begin + index * interval - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            datagram = make_datagram(index, settings.size, settings.pattern, settings.seed)
            if datagram and datagram[0] != sequence:
                datagram = bytes((sequence,)) + datagram[1:]
            try:
                self.send(destination, datagram)
            except OSError:
                if self._closing.is_set():
                    return
                # The bridge may be gone for a moment (ICMP error): keep the pace.

    # -- recorder ---------------------------------------------------------------------
    def _record(self) -> None:
        selector = selectors.DefaultSelector()
        for name, sock in self._sockets.items():
            selector.register(sock, selectors.EVENT_READ, name)
        selector.register(self._wake_r, selectors.EVENT_READ, None)
        try:
            while not self._closing.is_set():
                for key, _ in selector.select():
                    if key.data is None:
                        return
                    got = _receive(key.fileobj)
                    if got is not None:
                        self._on_datagram(key.data, *got)
        finally:
            selector.close()

    def _on_datagram(self, port: str, payload: bytes, source: tuple[str, int], stamp: float) -> None:
        with self._changed:
            powered = self._powered
            self._arrivals.append(Arrival(stamp, port, source, payload, powered))
            self._changed.notify_all()
        if port != "data" or not powered:
            return
        if payload == START and self.settings.count > 0:
            streaming = any(t.is_alive() for t in self._streamers) and not self._stream_stop.is_set()
            if not (self.settings.one_stream and streaming):
                self.stream(source)
        elif payload == STOP and self.settings.stop_on_ss:
            self._stream_stop.set()


def _format(arrival: Arrival, origin: float) -> str:
    head = (f"{arrival.time - origin:10.6f} {arrival.port:7s} "
            f"{arrival.source[0]}:{arrival.source[1]} {len(arrival.payload)} bytes")
    if arrival.port == "control":
        return f"{head}: {arrival.payload.hex(' ')} [{describe_control_block(arrival.payload)}]"
    shown = arrival.payload[:32].hex(" ") + (" ..." if len(arrival.payload) > 32 else "")
    return f"{head}: {shown}"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default=RADIO_HOST, help="address to bind (default %(default)s)")
    parser.add_argument("--data-port", type=int, default=RADIO_DATA_PORT)
    parser.add_argument("--control-port", type=int, default=RADIO_CONTROL_PORT)
    parser.add_argument("--count", type=int, default=1000, help="datagrams streamed after each \"rr\"")
    parser.add_argument("--size", type=int, default=RADIO_DATAGRAM_SIZE, help="bytes per datagram")
    parser.add_argument("--rate", type=float, default=4000.0, help="datagrams per second (0: flat out)")
    parser.add_argument("--pattern", choices=PATTERNS, default="index")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--duration", type=float, default=0.0, help="seconds to run (0: until interrupted)")
    parser.add_argument("--lose", type=parse_lose, default=(), metavar="FIRST+COUNT,...",
                        help="datagrams of each stream lost on the way: numbered, never sent (e.g. 500+3,1200+100)")
    args = parser.parse_args(argv)

    settings = StreamSettings(args.count, args.size, args.rate, args.pattern, args.seed, lose=args.lose)
    radio = FakeHiqsdr(args.host, args.data_port, args.control_port, settings)
    try:
        radio.start()
    except OSError as error:
        print(f"fake_hiqsdr: cannot bind {args.host}: {error}", file=sys.stderr)
        return 1
    stop = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop.set())
    origin = time.time()
    print(f"fake_hiqsdr: listening on {args.host}:{args.data_port} (data) "
          f"and :{args.control_port} (control)", flush=True)
    shown = 0
    deadline = time.monotonic() + args.duration if args.duration > 0 else None
    try:
        while not stop.is_set() and (deadline is None or time.monotonic() < deadline):
            radio.wait_for(lambda arr: len(arr) > shown, 0.2)
            for arrival in radio.arrivals()[shown:]:
                print(_format(arrival, origin), flush=True)
                shown += 1
    finally:
        radio.close()
    print(f"fake_hiqsdr: received {shown} datagrams, sent {len(radio.sent())}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
