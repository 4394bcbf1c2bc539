/*
 * wire.h: the wire facts that the benchmark's C programs (fake_radio,
 * fake_client, ref_relay) share, written once. The same facts for the
 * Python side are in tools/ferrolink_wire.py, Ferrolink's own in src/.
 */
#ifndef FERROLINK_BENCH_WIRE_H
#define FERROLINK_BENCH_WIRE_H

#include <stdint.h>

/* The HiQSDR: its address, its stream port ("rr", "ss" and the I/Q
 * datagrams) and its control port (control blocks). */
#define WIRE_RADIO_HOST "192.168.2.196"
enum { kWireRadioDataPort = 48247, kWireRadioControlPort = 48248 };
#define WIRE_START "rr"
#define WIRE_STOP "ss"

/* A radio datagram: two bytes of the radio's own, then 240 pairs of 24-bit
 * I and Q. */
enum { kWireRadioDatagramSize = 1442, kWireRadioHeaderSize = 2, kWireRadioPairs = 240 };

/* The client's side, on this machine: Ferrolink's control port as the
 * benchmark runs it (TCP, both modes) and the data port (UDP; in the
 * answering mode a client may name another). */
#define WIRE_CLIENT_HOST "127.0.0.1"
enum { kWireControlPort = 50, kWireClientDataPort = 50 };

/* SDR-IP data packets: a header word (type 4 and the packet's length), a
 * 16-bit sequence number, the pairs. The default mode frames every radio
 * datagram as a 24-bit large packet and sends every 24th twice. */
enum { kWirePacketHeaderSize = 4, kWireDuplicateEvery = 24 };
enum { kWire24LargeSize = 1444, kWire16LargeSize = 1028, kWire16LargePairs = 256 };
static const uint8_t kWire24LargeHeader[2] = {0xA4, 0x85};
static const uint8_t kWire16LargeHeader[2] = {0x04, 0x84};

/* SDR-IP control messages: receiver state (0x0018) "run", complex, 24- or
 * 16-bit samples (parameter 3, bit 7), each answered with a copy of
 * itself; the sample rate set (0x00B8, channel 0, then the rate as 4
 * bytes); the frequency set (0x0020, channel 0, then the frequency as 5
 * bytes), answered with a copy; the data port (0x00C5: four address bytes,
 * left zero, since the stream goes to the control connection's peer, then
 * the port as 2 bytes), answered with a copy. */
static const uint8_t kWireRunRequest24[8] = {0x08, 0x00, 0x18, 0x00, 0x80, 0x02, 0x80, 0x00};
static const uint8_t kWireRunRequest16[8] = {0x08, 0x00, 0x18, 0x00, 0x80, 0x02, 0x00, 0x00};
static const uint8_t kWireSampleRateSet[5] = {0x09, 0x00, 0xB8, 0x00, 0x00};
static const uint8_t kWireFrequencySet[5] = {0x0A, 0x00, 0x20, 0x00, 0x00};
static const uint8_t kWireDataPortSet[8] = {0x0A, 0x00, 0xC5, 0x00, 0x00, 0x00, 0x00, 0x00};

/* Every number on these wires is little-endian. */
static inline uint64_t get_le(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

static inline void put_le(uint8_t* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = (uint8_t)(v >> (8 * i));
}

#endif
