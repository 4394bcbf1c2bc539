#!/usr/bin/python3
"""A stand-in for SDR-IP client software on the local machine.

Two halves, usable as a module or from the command line:

- ControlClient: the TCP control connection to 127.0.0.1 port 50. It sends
  frequency requests (or any bytes) and records the identity messages that
  arrive, each with the time it was read. It can also connect and never read.
- DataReceiver: a UDP socket bound to 127.0.0.1 port 50 that records the
  SDR-IP data packets arriving there; expected_packets() and compare_packets()
  check them against the datagrams a radio sent.

    fake_sdrip_client.py control --freq 7100000 --seconds 2
    fake_sdrip_client.py data --seconds 5

The bytes (frequency request, identity message, data packet header) come
from the wire module, tools/ferrolink_wire.py. For a radio datagram
d0 d1 d2 ... the bridge sends the packet A4 85 | sequence number | d2 ...
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import selectors
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from ferrolink_wire import (CLIENT_HOST, DATA_HEADER, IDENTITY, SDRIP_CONTROL_PORT,  # noqa: E402
                            SDRIP_DATA_PORT, frequency_request, packet_sequence)

DUPLICATE_EVERY = 24  # the bridge sends every 24th radio datagram twice

# Linux value; Python does not export the constant on every version.
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
_TIMESPEC = struct.Struct("@qq")
_TCP_ESTABLISHED = 1


def _kernel_time(ancdata, fallback: float) -> float:
    for level, kind, data in ancdata:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= _TIMESPEC.size:
            seconds, nanos = _TIMESPEC.unpack_from(data)
            return seconds + nanos / 1e9
    return fallback


def _read_until_woken(sock: socket.socket, wake_r: int, on_readable) -> None:
    """Calls on_readable() whenever `sock` can be read, until `wake_r` can be
    or on_readable() returns False."""
    selector = selectors.DefaultSelector()
    selector.register(sock, selectors.EVENT_READ, "sock")
    selector.register(wake_r, selectors.EVENT_READ, None)
    try:
        while True:
            for key, _ in selector.select():
                if key.data is None or on_readable() is False:
                    return
    finally:
        selector.close()


@dataclasses.dataclass(frozen=True)
class Message:
    """One 14-byte record read from the control connection."""
    time: float     # kernel receive time of the last segment read with it (epoch seconds)
    payload: bytes


class ControlClient:
    """One TCP control connection. With read=False it never reads a byte."""

    def __init__(self, host: str = CLIENT_HOST, port: int = SDRIP_CONTROL_PORT, read: bool = True,
                 receive_buffer: int | None = None):
        self.host = host
        self.port = port
        self.read = read
        self.receive_buffer = receive_buffer
        self.sock: socket.socket | None = None
        self.connected_at = 0.0
        self.closed_at: float | None = None   # when the peer closed or reset the connection
        self.close_reason = ""
        self._chunks: list[tuple[float, bytes]] = []
        self._changed = threading.Condition()
        self._reader: threading.Thread | None = None
        self._wake_r, self._wake_w = -1, -1

    def connect(self, timeout: float = 2.0) -> "ControlClient":
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if self.receive_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.receive_buffer)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        except OSError:
            pass  # messages then carry the time they were read
        sock.settimeout(timeout)
        try:
            sock.connect((self.host, self.port))
        except OSError:
            sock.close()
            raise
        self.connected_at = time.time()
        self.sock = sock
        if self.read:
            self._wake_r, self._wake_w = os.pipe()
            self._reader = threading.Thread(target=self._read_loop, name="fake-sdrip-control",
                                            daemon=True)
            self._reader.start()
        return self

    def send(self, data: bytes, timeout: float = 10.0) -> None:
        assert self.sock is not None
        self.sock.settimeout(timeout)
        self.sock.sendall(data)

    def send_frequency(self, freq_hz: int, channel: int = 0) -> None:
        self.send(frequency_request(freq_hz, channel))

    def received(self) -> bytes:
        with self._changed:
            return b"".join(chunk for _, chunk in self._chunks)

    def messages(self, size: int = len(IDENTITY)) -> list[Message]:
        """The bytes read so far, cut into records of `size` bytes, each with its read time."""
        out: list[Message] = []
        pending = b""
        with self._changed:
            chunks = list(self._chunks)
        for stamp, chunk in chunks:
            pending += chunk
            while len(pending) >= size:
                out.append(Message(stamp, pending[:size]))
                pending = pending[size:]
        return out

    def wait_messages(self, count: int, timeout: float) -> bool:
        return self._wait(lambda: len(self.received()) >= count * len(IDENTITY), timeout)

    def wait_closed(self, timeout: float) -> bool:
        return self._wait(lambda: self.closed_at is not None, timeout)

    def _wait(self, predicate, timeout: float) -> bool:
        with self._changed:
            return bool(self._changed.wait_for(predicate, timeout))

    def _read_loop(self) -> None:
        assert self.sock is not None
        self.sock.setblocking(False)
        _read_until_woken(self.sock, self._wake_r, self._read_chunk)

    def _read_chunk(self) -> bool:
        """Reads what is there; False once the connection has ended."""
        assert self.sock is not None
        try:
            chunk, ancdata, _flags, _ = self.sock.recvmsg(65536, 64)
        except BlockingIOError:
            return True
        except OSError as error:
            self._note_closed(str(error))
            return False
        if not chunk:
            self._note_closed("closed by peer")
            return False
        with self._changed:
            self._chunks.append((_kernel_time(ancdata, time.time()), chunk))
            self._changed.notify_all()
        return True

    def _note_closed(self, reason: str) -> None:
        with self._changed:
            self.closed_at = time.time()
            self.close_reason = reason
            self._changed.notify_all()

    def peer_closed(self) -> bool:
        """For a client that never reads: has the other side closed or reset the connection?"""
        if self.read:
            return self.closed_at is not None
        assert self.sock is not None
        try:
            # The first byte of struct tcp_info is the connection state; bytes that
            # were never read stay queued after a reset, so peeking cannot tell.
            state = self.sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0]
            return state != _TCP_ESTABLISHED
        except (OSError, AttributeError):
            pass
        try:
            # Peeking one byte does not consume anything; b"" means an orderly close.
            return self.sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
        except BlockingIOError:
            return False
        except OSError:
            return True

    def close(self) -> None:
        if self._wake_w >= 0:
            os.write(self._wake_w, b"x")
        if self._reader is not None:
            self._reader.join(timeout=2.0)
        for fd in (self._wake_r, self._wake_w):
            if fd >= 0:
                os.close(fd)
        self._wake_r = self._wake_w = -1
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def __enter__(self) -> "ControlClient":
        return self.connect()

    def __exit__(self, *exc) -> None:
        self.close()


@dataclasses.dataclass(frozen=True)
class Packet:
    time: float     # kernel receive time (epoch seconds)
    source: tuple[str, int]
    payload: bytes

    @property
    def sequence(self) -> int | None:
        if len(self.payload) < 3:
            return None
        high = self.payload[3] if len(self.payload) > 3 else 0
        return self.payload[2] | high << 8


class DataReceiver:
    """UDP receiver for SDR-IP data packets, bound before the bridge sends."""

    def __init__(self, host: str = CLIENT_HOST, port: int = SDRIP_DATA_PORT,
                 receive_buffer: int = 4 * 1024 * 1024):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for option in (getattr(socket, "SO_RCVBUFFORCE", 33), socket.SO_RCVBUF):
            try:
                self.sock.setsockopt(socket.SOL_SOCKET, option, receive_buffer)
                break
            except OSError:
                continue
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        except OSError:
            pass  # packets then carry the time they were read
        self.sock.bind((host, port))
        self.sock.setblocking(False)
        self._packets: list[Packet] = []
        self._changed = threading.Condition()
        self._wake_r, self._wake_w = os.pipe()
        self._thread = threading.Thread(target=self._loop, name="fake-sdrip-data", daemon=True)
        self._thread.start()

    def packets(self) -> list[Packet]:
        with self._changed:
            return list(self._packets)

    def wait_count(self, count: int, timeout: float) -> bool:
        with self._changed:
            return self._changed.wait_for(lambda: len(self._packets) >= count, timeout)

    def wait_quiet(self, quiet: float, timeout: float) -> None:
        """Returns once no packet arrived for `quiet` seconds, or after `timeout`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            before = len(self.packets())
            time.sleep(quiet)
            if len(self.packets()) == before:
                return

    def _loop(self) -> None:
        _read_until_woken(self.sock, self._wake_r, self._drain)

    def _drain(self) -> None:
        """Reads every datagram waiting."""
        while True:
            try:
                payload, ancdata, _flags, source = self.sock.recvmsg(65536, 64)
            except OSError:
                return  # nothing more waiting (BlockingIOError), or an error reported on the socket
            stamp = _kernel_time(ancdata, time.time())
            with self._changed:
                self._packets.append(Packet(stamp, source, payload))
                self._changed.notify_all()

    def close(self) -> None:
        os.write(self._wake_w, b"x")
        self._thread.join(timeout=2.0)
        os.close(self._wake_r)
        os.close(self._wake_w)
        self.sock.close()

    def __enter__(self) -> "DataReceiver":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def expected_packets(datagrams: list[bytes], first_sequence: int = 1, pacing: int = 0) -> list[bytes]:
    """The packets a bridge sends for these radio datagrams, in order.

    `first_sequence` is the number of the first packet and `pacing` the number
    of datagrams relayed since the last duplication (0 right after start-up).
    Empty datagrams give no packet and count for nothing.
    """
    out: list[bytes] = []
    sequence = (first_sequence - 1) & 0xFFFF
    for datagram in datagrams:
        if not datagram:
            continue
        pacing += 1
        copies = 1
        if pacing == DUPLICATE_EVERY:
            pacing = 0
            copies = 2
        for _ in range(copies):
            sequence = (sequence + 1) & 0xFFFF
            packet = bytearray(DATA_HEADER + datagram)
            if len(packet) > 2:
                packet[2] = sequence & 0xFF
            if len(packet) > 3:
                packet[3] = sequence >> 8
            out.append(bytes(packet))
    return out


def _show(data: bytes, limit: int = 16) -> str:
    return data[:limit].hex(" ") + (" ..." if len(data) > limit else "")


def compare_packets(received: list[bytes], expected: list[bytes], limit: int = 5) -> list[str]:
    """Differences between received and expected packets, as readable lines (empty: equal)."""
    problems: list[str] = []
    if len(received) != len(expected):
        problems.append(f"{len(received)} packets received, {len(expected)} expected")
    for index, (got, want) in enumerate(zip(received, expected)):
        if got == want:
            continue
        if len(got) != len(want):
            where = f"length {len(got)}, expected {len(want)}"
        else:
            offset = next(k for k in range(len(got)) if got[k] != want[k])
            where = f"first difference at offset {offset}"
        problems.append(f"packet {index + 1}: {where}; got {_show(got)}; expected {_show(want)}")
        if len(problems) > limit:
            problems.append("...")
            break
    return problems


def sequence_faults(packets: list[bytes]) -> list[str]:
    """Header and numbering faults in a run of packets (no knowledge of the radio's data)."""
    faults: list[str] = []
    previous = None
    for index, packet in enumerate(packets):
        if packet[:2] != DATA_HEADER[: len(packet)]:
            faults.append(f"packet {index + 1}: header {_show(packet, 2)}, expected a4 85")
        if len(packet) < 4:
            previous = None
            continue
        sequence = packet_sequence(packet)
        if previous is not None and sequence != (previous + 1) & 0xFFFF:
            faults.append(f"packet {index + 1}: sequence {sequence} follows {previous}")
        previous = sequence
    return faults


def _stop_on_signals() -> threading.Event:
    """An event that SIGINT or SIGTERM sets, for the command line."""
    stop = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop.set())
    return stop


def _run_control(args) -> int:
    client = ControlClient(args.host, args.port, read=not args.no_read)
    try:
        client.connect()
    except OSError as error:
        print(f"fake_sdrip_client: cannot connect to {args.host}:{args.port}: {error}", file=sys.stderr)
        return 1
    print(f"connected to {args.host}:{args.port}", flush=True)
    for freq in args.freq:
        client.send_frequency(freq, args.channel)
        print(f"sent {frequency_request(freq, args.channel).hex(' ')} ({freq} Hz)", flush=True)
    stop = _stop_on_signals()
    deadline = time.monotonic() + args.seconds
    shown = 0
    while not stop.is_set() and time.monotonic() < deadline:
        time.sleep(0.05)
        messages = client.messages()
        for message in messages[shown:]:
            mark = "identity" if message.payload == IDENTITY else "UNEXPECTED"
            print(f"{message.time - client.connected_at:8.3f} s  {message.payload.hex(' ')}  {mark}",
                  flush=True)
        shown = len(messages)
        if client.read and client.closed_at is not None:
            print(f"connection ended: {client.close_reason}", flush=True)
            break
    client.close()
    print(f"{shown} messages", flush=True)
    return 0


def _run_data(args) -> int:
    try:
        receiver = DataReceiver(args.host, args.port)
    except OSError as error:
        print(f"fake_sdrip_client: cannot bind UDP {args.host}:{args.port}: {error}", file=sys.stderr)
        return 1
    stop = _stop_on_signals()
    deadline = time.monotonic() + args.seconds
    last = 0
    while not stop.is_set() and time.monotonic() < deadline:
        time.sleep(1.0)
        count = len(receiver.packets())
        print(f"{count - last} packets/s, {count} in all", flush=True)
        last = count
    receiver.close()
    payloads = [p.payload for p in receiver.packets()]
    faults = sequence_faults(payloads)
    for fault in faults[:20]:
        print(fault)
    print(f"{len(payloads)} packets, {len(faults)} faults", flush=True)
    return 1 if faults else 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="mode", required=True)
    control = sub.add_parser("control", help="TCP control connection")
    control.add_argument("--host", default=CLIENT_HOST)
    control.add_argument("--port", type=int, default=SDRIP_CONTROL_PORT)
    control.add_argument("--freq", type=int, action="append", default=[], help="Hz; may repeat")
    control.add_argument("--channel", type=int, default=0)
    control.add_argument("--seconds", type=float, default=2.0)
    control.add_argument("--no-read", action="store_true", help="connect and never read")
    data = sub.add_parser("data", help="UDP data packet receiver")
    data.add_argument("--host", default=CLIENT_HOST)
    data.add_argument("--port", type=int, default=SDRIP_DATA_PORT)
    data.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args(argv)
    return _run_control(args) if args.mode == "control" else _run_data(args)


if __name__ == "__main__":
    sys.exit(main())
