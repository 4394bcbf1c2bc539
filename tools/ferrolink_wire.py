"""What goes over the wire between Ferrolink, a HiQSDR and SDR-IP clients.

The one place where the Python side writes these bytes down: the simulator
(hiqsdr-sim), the probe (sdrip-probe), the test fakes, the tests and the fuzz
seeds all build and read them here. Plain functions over bytes, no sockets,
standard library only.

HiQSDR, UDP on 192.168.2.196: the data port 48247 takes "rr" (start the
stream toward the sender) and "ss" (stop it) and sends the stream; the
control port 48248 takes control blocks.

Control block (22 bytes, numbers least significant byte first):

    offset  length  content
    0       2       "St"
    2       4       tuning word: frequency = word * 122,880,000 / 2^32
    6       4       tuning word again
    10      2       0x06 0x06
    12      1       rate code: sample rate = 122,880,000 / 64 / (code + 1)
    13      9       0x04, then eight 0x00

Radio datagram (1442 bytes):

    offset  length  content
    0       1       counter, +1 per datagram, wraps after 255
    1       1       status, 0x00 (no overload)
    2       1440    240 pairs of I then Q, each 24-bit signed little endian

SDR-IP control message, on TCP (numbers little endian):

    offset  length  content
    0       2       header: length of the whole message in the low 13 bits
                    (0 means 8194), message type in the top 3 bits
    2       2       control item
    4       ...     parameters

The bridge's identity message (14 bytes): 0D 20 02 20 "HIQSDR" 20 20 20 20.

SDR-IP data packet, on UDP (little endian; I then Q in each pair). Its
header is a message header of type 4 whose length is the packet's:

    header  bytes  pairs  sample
    A4 85   1444   240    24-bit     (the bridge's packet)
    84 81    388    64    24-bit
    04 84   1028   256    16-bit
    04 82    516   128    16-bit

    offset 0: header, 2: sequence number (16-bit), 4: the pairs

SDR-IP discovery, on UDP: a client sends the request to port 48321 (mostly
as a broadcast) and listens on port 48322, where receivers answer
(numbers little endian):

    offset  length  content
    0       2       length of the whole message (56 for a request)
    2       2       key 5A A5
    4       1       operation: 0 request, 1 answer, 2 set
    5       16      name, NUL-terminated
    21      16      serial, NUL-terminated
    37      16      IPv4 address, least significant octet first, in 37-40
    53      2       TCP control port
    55      1       custom field
    56      ...     the model's own block (answers); the bridge's answer is
                    88 bytes, zero from 56 on (CloudSDR: status at 86)

The answering mode answers once per control port (--receivers), each with
that port and a serial of its own (receiver_serial).
"""

from __future__ import annotations

import dataclasses

# -- HiQSDR ------------------------------------------------------------------------------

RADIO_HOST = "192.168.2.196"
RADIO_DATA_PORT = 48247
RADIO_CONTROL_PORT = 48248
START = b"rr"
STOP = b"ss"

CLOCK_HZ = 122_880_000
CONTROL_BLOCK_SIZE = 22
# The window's three rates: rate code -> label (48, 96 and 192 kHz by sample_rate).
RATE_CODES = {39: "50kHz", 19: "100kHz", 9: "200kHz"}

RADIO_DATAGRAM_SIZE = 1442
RADIO_HEADER_SIZE = 2
RADIO_PAIRS = 240           # I/Q pairs per datagram


def tuning_word(freq_hz: int) -> int:
    """The 32-bit word for a frequency: ceil(f * 2^32 / 122,880,000) mod 2^32.

    2^32 / 122,880,000 is 65,536 / 1,875; the ceiling holds for negative
    frequencies too, which wrap as the 32-bit word does.
    """
    numerator = freq_hz * 65536
    word = -((-numerator) // 1875)
    return word & 0xFFFFFFFF


def word_frequency(word: int) -> float:
    """The frequency a tuning word stands for, in Hz."""
    return word * CLOCK_HZ / 2**32


def sample_rate(rate_code: int) -> float:
    """Samples per second for a rate code: 39, 19, 9 give 48, 96, 192 kHz."""
    return CLOCK_HZ / 64 / ((rate_code & 0xFF) + 1)


def control_block(freq_hz: int, rate_code: int) -> bytes:
    """The control block that tunes the radio to freq_hz with rate_code."""
    word = tuning_word(freq_hz).to_bytes(4, "little")
    return b"St" + word + word + bytes([0x06, 0x06, rate_code & 0xFF, 0x04]) + bytes(8)


@dataclasses.dataclass(frozen=True)
class ControlBlock:
    word: int
    frequency_hz: float
    rate_code: int
    sample_rate: float
    repeat_matches: bool    # the second tuning word equals the first
    constants_ok: bool      # 06 06 and 04 00 ... 00 where they belong


def decode_control_block(payload: bytes) -> tuple[ControlBlock | None, str]:
    """The block's settings, or None and the reason it is not a control block.

    A block whose second tuning word differs is still a block: the first word
    counts, and the reason says so.
    """
    if len(payload) != CONTROL_BLOCK_SIZE:
        return None, f"{len(payload)} bytes, not {CONTROL_BLOCK_SIZE}"
    if payload[:2] != b"St":
        return None, f"starts with {payload[:2].hex(' ')}, not \"St\""
    word = int.from_bytes(payload[2:6], "little")
    repeat = int.from_bytes(payload[6:10], "little")
    code = payload[12]
    constants_ok = payload[10:12] == b"\x06\x06" and payload[13:] == b"\x04" + bytes(8)
    block = ControlBlock(word, word_frequency(word), code, sample_rate(code), word == repeat,
                         constants_ok)
    return block, "" if block.repeat_matches else "second tuning word differs; the first is used"


# -- SDR-IP control messages ----------------------------------------------------------------

CLIENT_HOST = "127.0.0.1"
SDRIP_CONTROL_PORT = 50     # the bridge's control port (TCP) ...
SDRIP_DATA_PORT = 50        # ... and where its data packets go (UDP, on CLIENT_HOST)
ANSWER_PORT = 50000         # the answering mode's control port; data to the same number

IDENTITY = bytes.fromhex("0d 20 02 20") + b"HIQSDR    "

# Message types from the client: set an item (the receiver's reply to a set or
# a request has type 0 too), ask for its value, ask for its range.
SET = 0
REQUEST = 1
REQUEST_RANGE = 2
HEADER_AND_ITEM_SIZE = 4    # header word (length and type), control item
MAX_MESSAGE_SIZE = 8194     # written as length 0

# Control items that the helpers below build.
RECEIVER_STATE = 0x0018
FREQUENCY = 0x0020
SAMPLE_RATE = 0x00B8
DATA_ADDRESS = 0x00C5


def message(kind: int, item: int, payload: bytes = b"") -> bytes:
    """A control message of type `kind` for `item` with the given parameter bytes."""
    length = HEADER_AND_ITEM_SIZE + len(payload)
    if length > MAX_MESSAGE_SIZE:
        raise ValueError(f"{length} bytes is longer than a message can be")
    field = 0 if length == MAX_MESSAGE_SIZE else length
    return (field | kind << 13).to_bytes(2, "little") + item.to_bytes(2, "little") + payload


def request(item: int, *params: int) -> bytes:
    """A request for a control item (type 1), with optional parameter bytes."""
    return message(REQUEST, item, bytes(params))


def setting(item: int, payload: bytes) -> bytes:
    """A set message (type 0) for a control item."""
    return message(SET, item, payload)


def frequency_request(freq_hz: int, channel: int = 0) -> bytes:
    """Set receiver frequency: 0A 00 20 00, channel, frequency as 5 bytes."""
    return setting(FREQUENCY, bytes([channel & 0xFF]) + (freq_hz % 2**40).to_bytes(5, "little"))


def sample_rate_setting(rate_hz: int, channel: int = 0) -> bytes:
    """Set the sample rate: 09 00 B8 00, channel, rate as 4 bytes."""
    return setting(SAMPLE_RATE, bytes([channel & 0xFF]) + rate_hz.to_bytes(4, "little"))


def data_address_setting(port: int) -> bytes:
    """Name the UDP port the data packets go to: 0A 00 C5 00, an address
    (four bytes, left zero: a receiver sends to the control connection's
    peer), the port as 2 bytes."""
    return setting(DATA_ADDRESS, bytes(4) + port.to_bytes(2, "little"))


def run_message(bits: int) -> bytes:
    """Receiver state "run", complex contiguous, 24- or 16-bit samples."""
    return setting(RECEIVER_STATE, bytes([0x80, 0x02, 0x80 if bits == 24 else 0x00, 0x00]))


STOP_MESSAGE = setting(RECEIVER_STATE, bytes([0x00, 0x01, 0x00, 0x00]))


def message_length(data: bytes) -> int:
    """The length that a message's first two bytes give (0 means 8194)."""
    return (int.from_bytes(data[:2], "little") & 0x1FFF) or MAX_MESSAGE_SIZE


def message_type(data: bytes) -> int:
    return data[1] >> 5


def message_item(data: bytes) -> int:
    return int.from_bytes(data[2:4], "little")


def split_messages(buffer: bytes) -> tuple[list[bytes], bytes]:
    """The complete messages at the front of `buffer`, framed by their length, and the rest.

    A header whose length is below 2 cannot be framed: everything from it on
    comes out whole as the last message, and nothing is left over.
    """
    out = []
    while len(buffer) >= 2:
        length = message_length(buffer)
        if length < 2:
            out.append(buffer)
            return out, b""
        if len(buffer) < length:
            break
        out.append(buffer[:length])
        buffer = buffer[length:]
    return out, buffer


# -- SDR-IP discovery -----------------------------------------------------------------------

DISCOVERY_REQUEST_PORT = 48321   # receivers listen here
DISCOVERY_ANSWER_PORT = 48322    # clients listen here
DISCOVERY_KEY = b"\x5a\xa5"
DISCOVERY_SIZE = 56              # a request; the common part of an answer
DISCOVERY_ANSWER_SIZE = 88       # the bridge's answer
DISCOVERY_REQUEST_OP = 0
DISCOVERY_ANSWER_OP = 1

# What the answering mode calls itself (name 0x0001, serial 0x0002, discovery).
RECEIVER_NAME = "CloudSDR"


def receiver_serial(index: int) -> str:
    """The serial of the answering mode's control port `index` (0 for the first,
    --port; 1 for the next with --receivers): FL000001, FL000002, ..."""
    return f"FL{index + 1:06d}"


def discovery_message(op: int = DISCOVERY_REQUEST_OP, size: int = DISCOVERY_SIZE, name: str = "",
                      serial: str = "", address: str = "0.0.0.0", port: int = 0,
                      length: int | None = None) -> bytes:
    """A discovery message of `size` bytes (a request by default); `length` overrides
    the length field, for malformed ones."""
    out = bytearray(max(size, DISCOVERY_SIZE))
    out[0:2] = (size if length is None else length).to_bytes(2, "little")
    out[2:4] = DISCOVERY_KEY
    out[4] = op
    out[5:5 + len(name[:15])] = name[:15].encode()
    out[21:21 + len(serial[:15])] = serial[:15].encode()
    out[37:41] = bytes(reversed([int(octet) for octet in address.split(".")]))
    out[53:55] = port.to_bytes(2, "little")
    return bytes(out[:size])


DISCOVERY_REQUEST = discovery_message()


@dataclasses.dataclass(frozen=True)
class DiscoveryAnswer:
    size: int
    length: int             # the length field
    op: int
    name: str
    serial: str
    address: str
    port: int


def decode_discovery(data: bytes) -> DiscoveryAnswer | None:
    """The fields of a discovery message, or None when it is shorter than 56 bytes
    or lacks the key."""
    if len(data) < DISCOVERY_SIZE or data[2:4] != DISCOVERY_KEY:
        return None

    def text(field: bytes) -> str:
        return field.split(b"\0")[0].decode(errors="replace")
    return DiscoveryAnswer(len(data), int.from_bytes(data[0:2], "little"), data[4], text(data[5:21]),
                           text(data[21:37]), ".".join(str(b) for b in reversed(data[37:41])),
                           int.from_bytes(data[53:55], "little"))


# -- SDR-IP data packets --------------------------------------------------------------------

DATA_HEADER_SIZE = 4        # format header, sequence number


@dataclasses.dataclass(frozen=True)
class DataFormat:
    header: bytes
    bits: int               # per sample, I and Q alike
    pairs: int              # I/Q pairs per packet
    large: bool             # the larger packet of the two of this sample size

    @property
    def pair_size(self) -> int:
        return self.bits // 4

    @property
    def size(self) -> int:
        return DATA_HEADER_SIZE + self.pairs * self.pair_size

    @property
    def name(self) -> str:
        return f"{self.bits}-bit, {self.pairs} pairs"


DATA_HEADER = bytes.fromhex("a4 85")    # the bridge's packets
DATA_FORMATS = {f.header: f for f in (
    DataFormat(DATA_HEADER, 24, 240, large=True),
    DataFormat(bytes.fromhex("84 81"), 24, 64, large=False),
    DataFormat(bytes.fromhex("04 84"), 16, 256, large=True),
    DataFormat(bytes.fromhex("04 82"), 16, 128, large=False),
)}


def data_format(bits: int, large: bool) -> DataFormat:
    """The format of 16- or 24-bit samples in large or small packets."""
    (found,) = [f for f in DATA_FORMATS.values() if (f.bits, f.large) == (bits, large)]
    return found


def packet_sequence(packet: bytes) -> int:
    """The sequence number of a data packet (at least four bytes long)."""
    return packet[2] | packet[3] << 8
